#pragma once

#include "capture/api/MovieWriter.h"

#include <QObject>
#include <QString>

#include <optional>

// What this computer's video encoder keeps at a take's settings.
struct EncoderSpeed {
    // A graphics card encodes ("VAAPI", "NVENC"); empty on the CPU path.
    QString hardware;
    // On the CPU path, as measured; absent when the measurement failed.
    std::optional<double> framesPerSecond;
    friend bool operator==(const EncoderSpeed&, const EncoderSpeed&) = default;
};

// Tells the panel, before a take, whether the machine keeps a quality's frame rate. Knowing
// may take a short measurement, which runs off the main thread. Main thread only.
class EncoderSpeedSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What is known now for these settings, without waiting.
    virtual std::optional<EncoderSpeed> known(const VideoEncoderSettings& settings) const = 0;
    // Finds out, unless known or already under way; `speedKnown` follows.
    virtual void measure(const VideoEncoderSettings& settings) = 0;
    // Gives up a measurement under way (a take is about to start and needs the processor).
    virtual void stopMeasuring() = 0;

signals:
    void speedKnown();
};
