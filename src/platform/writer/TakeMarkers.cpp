/*
 * Keeps one small JSON file per take, named by a hash of the take's absolute path, so marking,
 * marking again and clearing all reach the same file without a search. No list is held in memory:
 * the folder is the state that processes share, and entries() reads it afresh on each call. The
 * process and boot ids stored with a take let a later process judge whether its writer may still
 * be running.
 */
#include "platform/writer/TakeMarkers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A marker is a few dozen bytes; anything much larger is not one of ours.
constexpr qint64 kMarkerSizeLimit = 64 * 1024;

// entries() finds markers by this ending, so changing it would hide those already on disk.
const QString kSuffix = QStringLiteral(".take");

} // namespace

TakeMarkers::TakeMarkers(QString folder)
    : m_folder(std::move(folder)) {}

QString TakeMarkers::defaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value counts as unset: it would follow the working directory, and two launches
    // could look in different folders.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Lumora/takes");
}

QString TakeMarkers::currentBoot() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    // An unreadable id gives an empty string, which writerMayBeAlive takes as no living writer.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

QString TakeMarkers::markerFor(const QString& take) const {
    // A relative and an absolute path to one take give the same name. The hash is 40 hex digits
    // however long the path is, and holds no slash.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(take).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex();
    return QDir(m_folder).filePath(QString::fromLatin1(hash) + kSuffix);
}

std::optional<Error> TakeMarkers::write(const QString& take, Stage stage) {
    if (!QDir().mkpath(m_folder))
        return Error::lumora(
            QStringLiteral("Couldn't create the folder “%1” where Lumora keeps track of recordings.")
                .arg(m_folder));
    QJsonObject o;
    o.insert(QStringLiteral("take"), QFileInfo(take).absoluteFilePath());
    o.insert(QStringLiteral("stage"),
             stage == Stage::Finished ? QStringLiteral("finished") : QStringLiteral("recording"));
    o.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    o.insert(QStringLiteral("boot"), currentBoot());
    // The marker is written beside its final name and renamed on commit, so a reader finds the old
    // one or the new one, never half of it.
    QSaveFile file(markerFor(take));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit())
        return Error::lumora(
            QStringLiteral("Couldn't note the recording in “%1”: %2.").arg(m_folder, file.errorString()));
    return std::nullopt;
}

std::optional<Error> TakeMarkers::mark(const QString& take) {
    return write(take, Stage::Recording);
}

void TakeMarkers::markFinished(const QString& take) {
    // A failure here leaves the earlier marker as it was, still saying “recording”, so the take
    // gets the full recovery instead of the check alone.
    write(take, Stage::Finished);
}

void TakeMarkers::clear(const QString& take) {
    QFile::remove(markerFor(take));
}

std::vector<TakeMarkers::Entry> TakeMarkers::entries() const {
    std::vector<Entry> out;
    const QDir dir(m_folder);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
        if (info.size() > kMarkerSizeLimit)
            continue;
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Broken JSON gives an empty object, so the take comes out empty and the marker is passed
        // over, its file left in place.
        const QJsonObject o = QJsonDocument::fromJson(file.read(kMarkerSizeLimit)).object();
        Entry e;
        e.take = o.value(QStringLiteral("take")).toString();
        if (e.take.isEmpty())
            continue;
        e.marker = info.absoluteFilePath();
        // A missing or unknown stage counts as recording, the one that leads to more work on the
        // take.
        e.stage = o.value(QStringLiteral("stage")).toString() == QLatin1String("finished") ? Stage::Finished
                                                                                           : Stage::Recording;
        e.pid = o.value(QStringLiteral("pid")).toInteger();
        e.boot = o.value(QStringLiteral("boot")).toString();
        out.push_back(e);
    }
    return out;
}

bool TakeMarkers::writerMayBeAlive(const Entry& entry) {
    // Process ids start over with each boot, so an id of 4000 from an earlier boot says nothing
    // about today's process 4000. Ids of 0 and below must not reach kill, which reads them as
    // groups of processes.
    if (entry.pid <= 0 || entry.pid == ::getpid() || entry.boot.isEmpty() || entry.boot != currentBoot())
        return false;
    // Signal 0 is not delivered; it only asks whether the process exists. EPERM means it does, but
    // belongs to another user. An id since reused by another program also gives true, which leaves
    // the take waiting.
    return ::kill(pid_t(entry.pid), 0) == 0 || errno == EPERM;
}
