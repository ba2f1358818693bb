#pragma once

#include "platform/desktop/FileClipboard.h"
#include "platform/desktop/FileRevealer.h"
#include "platform/desktop/FileTrash.h"
#include "platform/export/MovieExporter.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

struct RecordingClipboard final : FileClipboard {
    QStringList copied;
    void copyFile(const QString& path) override { copied << path; }
};

// Records what it was asked to show; `shows` says whether a file manager took it.
struct RecordingRevealer final : FileRevealer {
    QStringList revealed;
    QStringList folders;
    bool shows = true;
    void reveal(const QString& path, Done done) override {
        revealed << path;
        if (done)
            done(shows);
    }
    void openFolder(const QString& folder, Done done) override {
        folders << folder;
        if (done)
            done(shows);
    }
};

// An export the test drives by hand: it sets the progress and ends it when it likes.
class ScriptedSession final : public ExportSession {
public:
    struct Script {
        std::atomic<float> progress{0.0f};
        std::atomic<bool> cancelled{false};
        Completion completion;
        bool started = false;
    };
    explicit ScriptedSession(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    void start(Completion completion) override {
        m_script->completion = std::move(completion);
        m_script->started = true;
    }
    float progress() const override { return m_script->progress.load(); }
    void cancel() override { m_script->cancelled = true; }

private:
    std::shared_ptr<Script> m_script;
};

class ScriptedExporter final : public MovieExporter {
public:
    bool refuse = false; // no session can be made
    std::vector<ExportRequest> requests;
    std::vector<std::shared_ptr<ScriptedSession::Script>> scripts;

    std::unique_ptr<ExportSession> makeSession(const ExportRequest& request) override {
        if (refuse)
            return nullptr;
        requests.push_back(request);
        scripts.push_back(std::make_shared<ScriptedSession::Script>());
        return std::make_unique<ScriptedSession>(scripts.back());
    }

    // Ends the last export the way a real one does: from another thread.
    void finish(ExportOutcome outcome) {
        ExportSession::Completion completion = scripts.back()->completion;
        std::thread([completion, outcome] { completion(outcome); }).join();
    }
};
