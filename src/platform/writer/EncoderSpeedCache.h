#pragma once

#include "capture/api/MovieWriter.h"

#include <QString>

#include <optional>

// What the CPU's encoder was measured to keep on this machine, in frames per second, by encoder,
// preset, size and rate: a JSON file in the user's cache folder. An entry counts only on the
// machine that measured it (a home folder shared between computers keeps each one's own).
// A file that cannot be read is measured again; one that cannot be written costs a new
// measurement at the next launch, nothing more. Used by one thread at a time.
class EncoderSpeedCache final {
public:
    explicit EncoderSpeedCache(QString file = defaultFile());

    std::optional<double> lookup(const VideoEncoderSettings& settings) const;
    void store(const VideoEncoderSettings& settings, double framesPerSecond);

    // $XDG_CACHE_HOME/Lumora/encoder-speed.json
    static QString defaultFile();
    // This computer: its machine id, processor kind and number of cores.
    static QString machine();

private:
    QString keyOf(const VideoEncoderSettings& settings) const;

    const QString m_file;
};
