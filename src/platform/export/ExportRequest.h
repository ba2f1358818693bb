#pragma once

#include "platform/export/TimeRange.h"

#include <QSize>
#include <QString>

#include <optional>

// What one MP4 export makes: the recording at `source` written to `destination` as H.264 and
// one AAC stereo track that mixes every audio track of the source, index at the front.
struct ExportRequest {
    QString source;
    QString destination;
    // Only this part of the source's timeline; absent means all of it.
    std::optional<TimeRange> range;
    // The picture is scaled down to fit inside, aspect kept; never up.
    QSize bounds{1920, 1080};
};
