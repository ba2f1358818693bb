#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a test reads back from a written movie, through libavformat and libavcodec.
struct ProbedPacket {
    double pts = 0; // seconds
    double dts = 0;
    double duration = 0;
    bool key = false;
};

struct ProbedStream {
    std::string mediaType; // "video", "audio"
    std::string codec;     // "h264", "hevc", "aac"
    int width = 0;
    int height = 0;
    std::string profile; // "High", "Main", "LC"
    int videoDelay = 0;  // frames of reordering the stream declares
    int channels = 0;
    int sampleRate = 0;
    double startTime = 0; // seconds, after edit lists
    double duration = 0;
    std::vector<ProbedPacket> packets; // in file order
};

struct ProbedMovie {
    std::string format;
    double duration = 0;
    std::vector<ProbedStream> streams;

    const ProbedStream* firstOf(const std::string& mediaType) const;
};

// The movie's streams and packets, or nothing with `error` set when it can't be read.
std::optional<ProbedMovie> probeMovie(const QString& path, std::string* error = nullptr);

// The decoded samples of one audio stream, first channel only, from the file's time 0 on.
std::vector<float> decodeAudio(const QString& path, int streamIndex);

// The luma plane of the first decoded video frame, rows packed (width bytes each).
std::vector<uint8_t> decodeFirstLuma(const QString& path, int* width, int* height);

// The time in seconds of the first sample at or above `threshold` in magnitude, or -1.
double onsetSeconds(const std::vector<float>& samples, int rate, float threshold);
double rms(const std::vector<float>& samples, size_t from, size_t count);
