#pragma once

#include "capture/api/CaptureService.h"
#include "platform/base/SerialQueue.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

// A start that waits on somebody else (the portal's Start): until interrupted, which only
// reaches a start that is waiting, as the portal's interrupt only reaches a pending request.
class WaitingStart {
public:
    std::optional<Error> wait() {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_interrupted; });
        m_waiting = m_interrupted = false;
        return Error::lumora("The recording was cancelled.");
    }
    void interrupt() {
        std::lock_guard lock(m_mutex);
        if (m_waiting) {
            m_interrupted = true;
            ++interrupted;
            m_changed.notify_all();
        }
    }
    bool waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    int interrupted = 0; // starts it ended

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_interrupted = false;
};

// A capture service whose content and failures the test sets, and whose stream delivers the
// samples the test hands it, on the queue the recorder registered.
class FakeCaptureStream final : public CaptureStream {
public:
    std::optional<Error> addStreamOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue) override {
        if (failRegistration && *failRegistration == type)
            return Error::lumora("registration refused");
        outputs[type] = {output, queue};
        return std::nullopt;
    }
    std::optional<Error> startCapture() override {
        if (startWaits)
            return startWaits->wait();
        if (startError)
            return startError;
        running = true;
        return std::nullopt;
    }
    std::optional<Error> stopCapture() override {
        if (running && stoppedCounter)
            ++*stoppedCounter;
        running = false;
        ++stopCount;
        return Error::lumora("already stopped"); // ignored by the recorder
    }

    // Queues the sample for the output registered for its type, as the real stream does.
    void deliver(const SampleBufferRef& sample, StreamOutputType type) {
        auto it = outputs.find(type);
        if (it == outputs.end())
            return;
        auto [output, queue] = it->second;
        queue->async([this, output, sample, type] { output->streamDidOutputSampleBuffer(*this, sample, type); });
    }
    TrackDrops droppedSamples() const override { return drops; }
    bool showsOwnWindows() const override { return ownWindowsShown; }
    void stopByItself(const Error& error) { delegate->streamDidStopWithError(*this, error); }

    std::map<StreamOutputType, std::pair<StreamOutput*, SerialQueue*>> outputs;
    std::optional<StreamOutputType> failRegistration;
    std::optional<Error> startError;
    StreamDelegate* delegate = nullptr;
    ContentFilter filter{CaptureDisplay{}};
    StreamConfiguration config;
    bool running = false;
    int stopCount = 0;
    std::atomic<int>* stoppedCounter = nullptr; // the service's, which outlives the stream
    bool ownWindowsShown = false;
    TrackDrops drops; // what the stream says it dropped
    WaitingStart* startWaits = nullptr; // the service's
};

class FakeCaptureService final : public CaptureService {
public:
    FakeCaptureService() {
        content.displays.push_back(CaptureDisplay{42, QRectF(0, 0, 1920, 1080), 1.0});
        content.applications.push_back(CaptureApplication{getpid(), QStringLiteral("lumora")});
    }

    Result<ShareableContent> shareableContent(bool excludeDesktop, bool onScreenOnly) override {
        if (beforeContent)
            beforeContent();
        askedExcludingDesktop = excludeDesktop;
        askedOnScreenOnly = onScreenOnly;
        if (contentError)
            return *contentError;
        return content;
    }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& config,
                                              StreamDelegate* delegate) override {
        auto s = std::make_unique<FakeCaptureStream>();
        s->filter = filter;
        s->config = config;
        s->delegate = delegate;
        s->failRegistration = failRegistration;
        s->startError = startError;
        s->stoppedCounter = &streamsStopped;
        s->ownWindowsShown = showsOwnWindows;
        s->startWaits = startWaitsForAnAnswer ? &waitingStart : nullptr;
        last = s.get();
        return s;
    }
    void interruptStarts() override { waitingStart.interrupt(); }

    ShareableContent content;
    std::optional<Error> contentError;
    // Runs first in a preparation, on the recorder's control queue: a test holds it there.
    std::function<void()> beforeContent;
    std::optional<StreamOutputType> failRegistration;
    std::optional<Error> startError;
    bool askedExcludingDesktop = true, askedOnScreenOnly = true;
    FakeCaptureStream* last = nullptr; // owned by the recorder while it records
    std::atomic<int> streamsStopped{0}; // running streams stopped, counted past their lifetime
    bool showsOwnWindows = false;       // as a portal's stream does
    // Starts wait until interrupted, as a portal that never answers keeps them.
    bool startWaitsForAnAnswer = false;
    WaitingStart waitingStart;
};
