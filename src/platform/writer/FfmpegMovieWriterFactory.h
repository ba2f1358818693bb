#pragma once

#include "capture/api/MovieWriter.h"

// Makes FFmpeg movie writers. Refuses a destination where a file already exists, so that a
// recording never overwrites one.
class FfmpegMovieWriterFactory final : public MovieWriterFactory {
public:
    FfmpegMovieWriterFactory();
    Result<std::unique_ptr<MovieWriter>> create(const QString& path, MovieFileType type) override;
};
