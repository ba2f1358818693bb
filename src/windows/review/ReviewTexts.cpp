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

QString droppedMessage(const DropCounts& drops, std::optional<int64_t> framesInFile) {
    const TrackDrops lost = drops.total();
    const QLocale locale;
    QStringList sentences;
    if (lost.video > 0) {
        const QString count = framesInFile ? QStringLiteral("%1 of %2").arg(locale.toString(qlonglong(lost.video)),
                                                                           locale.toString(qlonglong(lost.video + *framesInFile)))
                                           : locale.toString(qlonglong(lost.video));
        sentences << (lost.video == 1 ? QStringLiteral("A frame was skipped while recording (%1).")
                                      : QStringLiteral("Some frames were skipped while recording (%1)."))
                         .arg(count);
    }
    // An audio drop is one buffer the sound server handed over, a few milliseconds of sound.
    const auto gaps = [&](int64_t count, const QString& whose) {
        if (count <= 0)
            return;
        sentences << QStringLiteral("Some of the %1 sound is missing (%2).")
                         .arg(whose,
                              count == 1 ? QStringLiteral("1 short gap")
                                         : QStringLiteral("%1 short gaps").arg(locale.toString(qlonglong(count))));
    };
    gaps(lost.microphone, QStringLiteral("microphone\u2019s"));
    gaps(lost.systemAudio, QStringLiteral("system\u2019s"));
    return sentences.join(QLatin1Char(' '));
}

QString exportingTitle(float progress) {
    int percent = int(progress * 100.0f); // truncated towards zero, like the progress it shows
    return QStringLiteral("Exporting %1%").arg(percent);
}

} // namespace ReviewTexts
