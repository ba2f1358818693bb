#include "windows/review/ExportsInFlight.h"

#include "ui/Alert.h"

#include <utility>

ExportsInFlight::ExportsInFlight(DesktopServices desktop)
    : m_desktop(std::move(desktop)) {}

ExportsInFlight::~ExportsInFlight() {
    // Every session is told first, so they wind down together rather than one after another.
    for (auto& [key, adopted] : m_sessions)
        adopted.session->cancel();
    m_sessions.clear();
}

void ExportsInFlight::adopt(std::unique_ptr<ExportSession> session, QString destination) {
    if (!session)
        return;
    ExportSession* key = session.get();
    m_sessions.emplace(key, Adopted{std::move(session), std::move(destination)});
}

void ExportsInFlight::finished(ExportSession* session, const ExportOutcome& outcome) {
    const auto it = m_sessions.find(session);
    if (it == m_sessions.end())
        return;
    const QString destination = it->second.destination;
    m_sessions.erase(it); // its thread has reported: joining it now is immediate
    if (outcome.status == ExportStatus::Completed) {
        if (m_desktop.revealer)
            m_desktop.revealer->reveal(destination);
        return;
    }
    if (outcome.status == ExportStatus::Failed)
        showAlert(QStringLiteral("Export failed"), outcome.error && !outcome.error->message.isEmpty()
                                                       ? outcome.error->message
                                                       : QStringLiteral("Unknown error"));
}
