#pragma once

#include "platform/writer/EncoderSpeedCache.h"
#include "windows/panel/EncoderSpeedSource.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

class VideoEncoderChooser;

// The machine's answer: the encoder the takes will use (the writers' own chooser), and for the
// CPU's a short calibration encode (VideoEncoderBenchmark) made once per machine and setting
// and kept in the cache file. One measurement at a time, on a thread of its own.
class MeasuredEncoderSpeed final : public EncoderSpeedSource {
    Q_OBJECT
public:
    MeasuredEncoderSpeed(std::shared_ptr<VideoEncoderChooser> chooser,
                         EncoderSpeedCache cache = EncoderSpeedCache());
    ~MeasuredEncoderSpeed() override;

    std::optional<EncoderSpeed> known(const VideoEncoderSettings& settings) const override;
    void measure(const VideoEncoderSettings& settings) override;
    void stopMeasuring() override;

    // Only settings a CPU may fail to keep are measured: HEVC, and H.264 beyond 1920 × 1200 at
    // 60 fps.
    static bool worthMeasuring(const VideoEncoderSettings& settings);

private:
    void finished(const VideoEncoderSettings& settings, std::optional<double> framesPerSecond);

    const std::shared_ptr<VideoEncoderChooser> m_chooser;
    EncoderSpeedCache m_cache; // main thread only
    // Settings measured in this process whose measurement gave no figure: not tried again.
    std::set<std::tuple<int, int, int, int>> m_failed;
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_cancel; // the running measurement's
    std::shared_ptr<std::atomic<bool>> m_running;
};
