#pragma once

#include "platform/desktop/DesktopServices.h"
#include "platform/export/ExportSession.h"

#include <QString>

#include <map>
#include <memory>

// Exports that outlive the review window that started them: closing the window must not cost
// the user an export they asked for. The application keeps one; a window hands over its running
// session as it closes, and the result lands where the window would have put it. Destroying the
// registry (the application quitting) cancels what still runs and waits for it, which takes
// well under a second: the partial file goes, an earlier export of the same name stays.
//
// Main thread only.
class ExportsInFlight final {
public:
    explicit ExportsInFlight(DesktopServices desktop);
    ~ExportsInFlight();
    ExportsInFlight(const ExportsInFlight&) = delete;
    ExportsInFlight& operator=(const ExportsInFlight&) = delete;

    // Keeps the running session until its outcome is reported through finished().
    void adopt(std::unique_ptr<ExportSession> session, QString destination);
    // The outcome of an adopted session: a finished export is shown in the file manager, a
    // failed one is said in an alert. A session not adopted here is ignored.
    void finished(ExportSession* session, const ExportOutcome& outcome);

    size_t running() const { return m_sessions.size(); }

private:
    struct Adopted {
        std::unique_ptr<ExportSession> session;
        QString destination;
    };

    const DesktopServices m_desktop;
    std::map<ExportSession*, Adopted> m_sessions;
};
