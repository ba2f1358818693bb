#pragma once

#include "platform/export/MovieExporter.h"

// Exports with FFmpeg's libraries (libx264, the native AAC encoder, the MP4 muxer).
class FFmpegMovieExporter final : public MovieExporter {
public:
    std::unique_ptr<ExportSession> makeSession(const ExportRequest& request) override;
};
