#pragma once

#include "platform/export/ExportSession.h"
#include "capture/api/DropCounts.h"
#include "platform/export/MovieProbe.h"
#include "platform/export/TimeRange.h"

#include <QString>

#include <optional>

// The texts and names the review window derives from its recording.
namespace ReviewTexts {

// "01:05 · 12.3 MB · 1920×1080": duration (00:00 when unreadable), decimal file size (the
// text for 0 bytes when unreadable), picture size only when there is one.
QString summaryLine(const MovieFacts& facts, qint64 bytes);
// The file's size in bytes; 0 when it cannot be read.
qint64 fileSize(const QString& path);

// Next to the recording: "name.mp4", or "name (trimmed).mp4" for a trimmed export.
QString exportDestination(const QString& recording, bool trimmed);

QString trimmedMessage(const TimeRange& range);
QString copiedMessage(const QString& file);
// "Exported 2.9 s of 5.0 s: the recording is damaged after 00:02".
QString shortExportMessage(const ExportShortfall& shortfall);
// Where an export went, when the file manager could not show it: "MP4 saved as ~/Videos/….mp4".
QString savedMessage(const QString& file);
// "Exporting N%": the progress in whole percent, cut off (0.999 reads 99).
QString exportingTitle(float progress);
// What the take lost, wherever it was lost, one sentence per track that lost anything: "Some
// frames were skipped while recording (13 of 3,533)." (of the frames kept and skipped, when
// the file's count is known), "Some of the microphone's sound is missing (4 short gaps)." and
// the same for the system's sound; empty when nothing was lost.
QString droppedMessage(const DropCounts& drops, std::optional<int64_t> framesInFile = std::nullopt);

} // namespace ReviewTexts
