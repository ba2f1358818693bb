#pragma once

#include "capture/api/MovieWriter.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// The three recording qualities the panel offers, by index.
struct QualityPreset {
    QSize sizeLimit;     // bounding box in pixels; pictures are scaled down to fit, never up
    int frameRate = 60;
    VideoCodec codec = VideoCodec::H264;
    double bitsPerPixel = 0.11; // per pixel per frame
    std::optional<QString> profileLevel;

    // Any index other than 0 and 2 records like 1.
    static QualityPreset forIndex(long long index);
    static QStringList titles();
};

struct VideoDimensions {
    int width = 0;
    int height = 0;
    friend bool operator==(const VideoDimensions&, const VideoDimensions&) = default;
};

// The recorded picture size for content of the given size in points at the given scale: scaled
// uniformly to fit the limit, never up, each side truncated and then rounded down to even.
VideoDimensions videoDimensions(double pointPixelScale, QSizeF contentPoints, QSize limit);

// Encoder settings for a picture of that size recorded with the preset.
VideoEncoderSettings videoEncoderSettings(const QualityPreset& preset, VideoDimensions size);
AudioEncoderSettings audioEncoderSettings(int channels);
