#include "windows/panel/MeasuredEncoderSpeed.h"

#include "platform/base/MainQueue.h"
#include "platform/writer/VideoEncoderBenchmark.h"
#include "platform/writer/VideoEncoderChooser.h"

#include <QPointer>

namespace {
std::tuple<int, int, int, int> keyOf(const VideoEncoderSettings& s) {
    return {int(s.codec), s.width, s.height, s.expectedSourceFrameRate};
}
} // namespace

MeasuredEncoderSpeed::MeasuredEncoderSpeed(std::shared_ptr<VideoEncoderChooser> chooser,
                                           EncoderSpeedCache cache)
    : m_chooser(std::move(chooser))
    , m_cache(std::move(cache))
    , m_running(std::make_shared<std::atomic<bool>>(false)) {}

MeasuredEncoderSpeed::~MeasuredEncoderSpeed() {
    stopMeasuring();
    if (m_worker.joinable())
        m_worker.join();
}

std::optional<EncoderSpeed> MeasuredEncoderSpeed::known(const VideoEncoderSettings& settings) const {
    const std::optional<VideoEncoderChoice> choice = m_chooser->chosen(settings);
    if (choice && choice->encoder.kind != VideoEncoderKind::Software)
        return EncoderSpeed{kindName(choice->encoder.kind), std::nullopt};
    // A figure measured on an earlier run holds while no hardware encoder was found this time.
    if (!choice)
        return std::nullopt;
    // The last take's pace, under its real load, says more than a calibration on its own.
    if (std::optional<double> fps = m_chooser->lastTakeThroughput(settings))
        return EncoderSpeed{QString(), fps};
    if (std::optional<double> fps = m_cache.lookup(settings))
        return EncoderSpeed{QString(), fps};
    if (m_failed.count(keyOf(settings)))
        return EncoderSpeed{};
    return std::nullopt;
}

bool MeasuredEncoderSpeed::worthMeasuring(const VideoEncoderSettings& s) {
    // libx264 keeps 1920 × 1200 at 60 fps on two cores with room to spare (its presets are
    // chosen for that); libx265 and larger pictures are where a CPU falls short.
    return s.codec == VideoCodec::HEVC || double(s.width) * s.height * s.expectedSourceFrameRate > 1920.0 * 1200.0 * 60.0;
}

void MeasuredEncoderSpeed::measure(const VideoEncoderSettings& settings) {
    if (m_running->load() || !worthMeasuring(settings) || known(settings))
        return;
    if (m_worker.joinable())
        m_worker.join();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_running->store(true);
    QPointer<MeasuredEncoderSpeed> self(this);
    const bool cached = m_cache.lookup(settings).has_value();
    m_worker =
        std::thread([self, settings, cached, chooser = m_chooser, cancel = m_cancel, running = m_running] {
            const VideoEncoderChoice choice = chooser->choose(settings);
            std::optional<double> fps;
            if (choice.encoder.kind == VideoEncoderKind::Software && !cached)
                fps = VideoEncoderBenchmark::measure(settings, choice.encoder, *cancel);
            const bool cancelled = cancel->load();
            MainQueue::post([self, settings, fps, cancelled, running] {
                running->store(false);
                if (self && !cancelled)
                    self->finished(settings, fps);
            });
        });
}

void MeasuredEncoderSpeed::finished(const VideoEncoderSettings& settings,
                                    std::optional<double> framesPerSecond) {
    if (framesPerSecond)
        m_cache.store(settings, *framesPerSecond);
    else if (!m_cache.lookup(settings))
        m_failed.insert(keyOf(settings));
    emit speedKnown();
}

void MeasuredEncoderSpeed::stopMeasuring() {
    if (m_cancel)
        m_cancel->store(true);
}
