#pragma once

#include "platform/base/Error.h"
#include "platform/export/ExportTimeline.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <QString>

#include <limits>
#include <optional>

struct AVStream;

// Reads one track of the source through a handle of its own, in the track's own time order, from
// the range's start to a little past its end. Where the writer stored the track's packets (next
// to the picture of the same moment or seconds away from it) then changes nothing of what a
// reader of this track sees, or when. Belongs to the thread that reads it.
class TrackReader final {
public:
    std::optional<Error> open(const QString& source, int streamIndex, const ExportTimeline& timeline);

    // The next packet of the track into `packet`; false at the track's end, the range's end, or
    // where the file cannot be read on (a file cut short keeps what comes before the cut).
    bool next(AVPacket* packet);
    // End, on the movie's timeline, of the last packet read.
    double readEnd() const { return m_readEnd; }

private:
    ffmpeg::InputPtr m_input;
    AVStream* m_stream = nullptr;
    double m_stop = std::numeric_limits<double>::infinity();
    double m_readEnd = -std::numeric_limits<double>::infinity();
    bool m_done = false;
};
