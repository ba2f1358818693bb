#include "platform/desktop/FileManagerRevealer.h"

#include "platform/desktop/FolderHandler.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
// A file manager started on demand may take a moment; one that takes longer has failed.
constexpr int kCallTimeoutMs = 5000;
} // namespace

FileManagerRevealer::FileManagerRevealer()
    : FileManagerRevealer(QDBusConnection::sessionBus(), [](const QUrl& folder) {
        return FolderHandler(FolderHandler::Places::fromEnvironment()).openInFileManager(folder);
    }) {}

FileManagerRevealer::FileManagerRevealer(QDBusConnection bus, FolderOpener openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder)) {}

void FileManagerRevealer::reveal(const QString& path, Done done) {
    const QFileInfo file(path);
    // The fallback can't select a file, so it opens the parent: /home/u/a.mp4 falls back to
    // /home/u.
    ask(QStringLiteral("ShowItems"), file.absoluteFilePath(), QUrl::fromLocalFile(file.absolutePath()),
        std::move(done));
}

void FileManagerRevealer::openFolder(const QString& folder, Done done) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    ask(QStringLiteral("ShowFolders"), absolute, QUrl::fromLocalFile(absolute), std::move(done));
}

void FileManagerRevealer::ask(const QString& method, const QString& item, const QUrl& fallback, Done done) {
    // Captures copies, not this, because it may run after the revealer is gone.
    const auto openInstead = [openFolder = m_openFolder, fallback, done] {
        const bool opened = openFolder && openFolder(fallback);
        if (done)
            done(opened);
    };
    // Without a bus, done runs before ask() returns, so callers must cope with both orders.
    if (!m_bus.isConnected()) {
        openInstead();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << QStringList{QUrl::fromLocalFile(item).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs));
    // The watcher has no parent and is its own context, so the answer still arrives if the
    // revealer is destroyed first; it deletes itself afterwards. A timeout or a missing service
    // also counts as an error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openInstead, done](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             openInstead();
                         else if (done)
                             done(true);
                         w->deleteLater();
                     });
}
