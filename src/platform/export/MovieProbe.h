#pragma once

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

// What the review window's summary line says about a movie; each fact on its own, absent
// when it cannot be read.
struct MovieFacts {
    std::optional<double> duration; // seconds
    std::optional<QSize> videoSize; // of the first video track
    std::optional<int64_t> videoFrames; // in that track, as its index counts them
    std::optional<double> frameRate; // its average frames per second
};

MovieFacts probeMovie(const QString& path);
