/*
 * Builds the review window's messages and file names from plain values. The functions keep no
 * state and do not depend on each other; only fileSize() reads the disk, and savedMessage() also
 * looks up the home directory. Missing or unusable input turns into a zero, a shorter text or an
 * empty string, so callers need no error path.
 */
#include "windows/review/ReviewTexts.h"

#include "ui/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace ReviewTexts {

QString summaryLine(const MovieFacts& facts, qint64 bytes) {
    // A negative size is shown as 0; the SI format counts in thousands, so 12,300,000 bytes read
    // as 12.3 MB.
    QString size = QLocale().formattedDataSize(std::max<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
    QString dims;
    if (facts.videoSize)
        dims = QStringLiteral(" \u00B7 %1\u00D7%2").arg(facts.videoSize->width()).arg(facts.videoSize->height());
    return formatDuration(facts.duration.value_or(0.0)) + QStringLiteral(" \u00B7 ") + size + dims;
}

qint64 fileSize(const QString& path) {
    QFileInfo info(path);
    return info.exists() && info.isFile() ? info.size() : 0;
}

// Only the last extension is replaced: "a.b.mkv" becomes "a.b.mp4", or "a.b (trimmed).mp4". The
// different name keeps a trimmed export from overwriting a full one.
QString exportDestination(const QString& recording, bool trimmed) {
    QFileInfo info(recording);
    QString name = info.completeBaseName() + (trimmed ? QStringLiteral(" (trimmed).mp4") : QStringLiteral(".mp4"));
    return info.dir().filePath(name);
}

QString trimmedMessage(const TimeRange& range) {
    return QStringLiteral("Trimmed to ") + formatDuration(range.start.seconds()) + QStringLiteral("\u2013") +
           formatDuration(range.end.seconds()) + QStringLiteral(" \u00B7 export to save");
}

QString copiedMessage(const QString& file) {
    // The suffix is the part after the last dot, so the text names the format actually copied, the
    // recording's own or MP4.
    return QStringLiteral("Copied ") + QFileInfo(file).suffix().toUpper() +
           QStringLiteral(" \u2014 paste into Slack, Mail, Files\u2026");
}

QString shortExportMessage(const ExportShortfall& shortfall) {
    // Seconds are rounded to one decimal, so 2.94 reads 2.9.
    return QStringLiteral("Exported %1 s of %2 s: the recording is damaged after %3")
        .arg(shortfall.exportedSeconds, 0, 'f', 1)
        .arg(shortfall.requestedSeconds, 0, 'f', 1)
        .arg(formatDuration(shortfall.damagedAfter));
}

QString savedMessage(const QString& file) {
    QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString home = QDir::cleanPath(QDir::homePath());
    // The slash is part of the comparison so that a home of "/home/a" does not match
    // "/home/ab/x.mp4". Both paths are cleaned first, as a trailing slash or a ".." would defeat
    // the prefix test.
    if (path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    return QFileInfo(file).suffix().toUpper() + QStringLiteral(" saved as ") + QDir::toNativeSeparators(path);
}

QString droppedMessage(const DropCounts& drops) {
    const TrackDrops lost = drops.total();
    QStringList parts;
    // Adds a track only when it lost something and picks the singular for exactly 1, so counts of
    // 12, 0 and 1 give "12 video frames, 1 system audio buffer".
    const auto part = [&](int64_t count, const char* one, const char* many) {
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    part(lost.video, "video frame", "video frames");
    part(lost.microphone, "microphone buffer", "microphone buffers");
    part(lost.systemAudio, "system audio buffer", "system audio buffers");
    if (parts.isEmpty())
        return {};
    return QStringLiteral("Dropped while recording: ") + parts.join(QStringLiteral(", "));
}

QString exportingTitle(float progress) {
    int percent = int(progress * 100.0f); // truncated towards zero, like the progress it shows
    return QStringLiteral("Exporting %1%").arg(percent);
}

} // namespace ReviewTexts
