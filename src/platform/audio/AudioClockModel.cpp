#include "AudioClockModel.h"

#include <algorithm>
#include <cmath>

AudioClockModel::AudioClockModel(int sampleRate)
    : AudioClockModel(sampleRate, Config{}) {}

AudioClockModel::AudioClockModel(int sampleRate, Config config)
    : m_sampleRate(sampleRate > 0 ? sampleRate : 48000)
    , m_config(config)
    , m_nominalNsPerFrame(1e9 / m_sampleRate) {}

AudioClockModel::Stamp AudioClockModel::stamp(int64_t frames, int64_t measuredNs, bool discontinuity) {
    bool anchoredHere = false;
    bool jumped = false;
    if (!m_anchored || discontinuity) {
        anchor(measuredNs);
        anchoredHere = true;
    } else {
        moveSumsTo(m_position);
        const double y = double(measuredNs - m_originNs) - double(m_position) * m_nominalNsPerFrame;
        double slope = m_slope;
        fitSlope(slope);
        const double innovation = y - fitIntercept(slope);
        if (std::abs(innovation) > double(m_config.outlierNs)) {
            if (++m_outliers >= m_config.reanchorAfter) {
                anchor(measuredNs);
                anchoredHere = true;
            }
        } else {
            m_outliers = 0;
            // Capped so that one measurement of a long buffer can't make a trend on its own.
            const double weight =
                std::min(1.0 / m_config.reanchorAfter,
                         double(std::max<int64_t>(frames, 1)) / (m_config.stepSeconds * m_sampleRate));
            m_trend += weight * (innovation - m_trend);
            m_recent[size_t(m_recentCount++) % m_recent.size()] = innovation;
            addMeasurement(y);
            // Only a loss moves the measurements later; earlier ones are worked off by the slew
            // (going back would stamp two buffers at the same time).
            if (m_trend > double(m_config.stepNs)) {
                jump(m_recentCount >= int(m_recent.size()) ? medianOfRecent() : m_trend);
                jumped = true;
            }
        }
    }
    if (anchoredHere)
        addMeasurement(0);

    double slope = m_slope;
    if (fitSlope(slope))
        m_slope = slope;

    const double stampNs = m_nextNs;
    const double fittedNs = fitIntercept(m_slope) + double(m_position) * m_nominalNsPerFrame;
    const double slew =
        std::clamp((fittedNs - stampNs) / (m_config.slewSeconds * 1e9), -m_config.maxSlew, m_config.maxSlew);
    const int64_t length = std::max<int64_t>(frames, 0);
    m_nextNs = stampNs + double(length) * (m_nominalNsPerFrame + m_slope) * (1 + slew);
    m_position += length;

    return Stamp{m_originNs + int64_t(std::llround(stampNs)), anchoredHere || jumped};
}

int64_t AudioClockModel::firstFrameTime(int64_t readNs, int64_t reportedLatencyNs, int64_t frames) const {
    const int64_t readLengthNs =
        int64_t(std::llround(double(std::max<int64_t>(frames, 0)) * m_nominalNsPerFrame));
    return readNs - std::max(reportedLatencyNs, readLengthNs);
}

double AudioClockModel::medianOfRecent() const {
    const double a = m_recent[0], b = m_recent[1], c = m_recent[2];
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// A measurement at the current position (x = 0).
void AudioClockModel::addMeasurement(double y) {
    m_s0 += 1;
    m_sy += y;
}

double AudioClockModel::hostTimePerFrameRatio() const {
    return (m_nominalNsPerFrame + m_slope) / m_nominalNsPerFrame;
}

// The line moved by `ns` (frames were lost): move the stamps and the whole history with it, so
// the fitted rate survives.
void AudioClockModel::jump(double ns) {
    m_sy += ns * m_s0;
    m_sxy += ns * m_sx;
    m_nextNs += ns;
    m_trend = 0;
    m_recentCount = 0;
    ++m_anchors;
}

void AudioClockModel::anchor(int64_t measuredNs) {
    m_anchored = true;
    m_originNs = measuredNs;
    m_position = 0;
    m_nextNs = 0;
    m_outliers = 0;
    m_trend = 0;
    m_recentCount = 0;
    m_sumsPosition = 0;
    m_s0 = m_sx = m_sy = m_sxx = m_sxy = 0;
    ++m_anchors;
}

// Re-centres the sums on the given frame position and lets older measurements fade.
void AudioClockModel::moveSumsTo(int64_t position) {
    const double d = double(position - m_sumsPosition);
    if (d == 0)
        return;
    m_sxx = m_sxx - 2 * d * m_sx + d * d * m_s0;
    m_sxy = m_sxy - d * m_sy;
    m_sx = m_sx - d * m_s0;
    const double decay = std::exp(-d / (m_config.forgetSeconds * m_sampleRate));
    m_s0 *= decay;
    m_sx *= decay;
    m_sy *= decay;
    m_sxx *= decay;
    m_sxy *= decay;
    m_sumsPosition = position;
}

// The fitted slope, when the measurements span long enough to tell it from the noise.
bool AudioClockModel::fitSlope(double& slope) const {
    if (m_s0 < m_config.minMeasurements)
        return false;
    const double meanX = m_sx / m_s0;
    const double varX = m_sxx / m_s0 - meanX * meanX;
    const double minStd = m_config.minSpanSeconds * m_sampleRate / std::sqrt(12.0);
    if (varX < minStd * minStd)
        return false;
    const double cov = m_sxy / m_s0 - meanX * (m_sy / m_s0);
    const double limit = m_config.maxRateDeviation * m_nominalNsPerFrame;
    slope = std::clamp(cov / varX, -limit, limit);
    return true;
}

// The fitted y at the current position (x = 0).
double AudioClockModel::fitIntercept(double slope) const {
    if (m_s0 <= 0)
        return 0;
    return m_sy / m_s0 - slope * (m_sx / m_s0);
}
