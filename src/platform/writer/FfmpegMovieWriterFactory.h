#pragma once

#include "capture/api/MovieWriter.h"

#include <memory>

class TakeMarkers;
class VideoEncoderChooser;

// Makes FFmpeg movie writers. Refuses a destination where a file already exists, so that a
// recording never overwrites one. With markers, every QuickTime take is listed there while it is
// written.
class FfmpegMovieWriterFactory final : public MovieWriterFactory {
public:
    // One chooser for every writer, so that the machine's encoders are tried once per process.
    explicit FfmpegMovieWriterFactory(std::shared_ptr<TakeMarkers> markers = nullptr,
                                      std::shared_ptr<VideoEncoderChooser> chooser = nullptr);
    Result<std::unique_ptr<MovieWriter>> create(const QString& path, MovieFileType type) override;

private:
    std::shared_ptr<TakeMarkers> m_markers;
    std::shared_ptr<VideoEncoderChooser> m_chooser;
};
