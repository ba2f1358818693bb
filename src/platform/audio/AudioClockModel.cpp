#include "AudioClockModel.h"

#include <algorithm>
#include <cmath>

AudioClockModel::AudioClockModel(int sampleRate)
    : AudioClockModel(sampleRate, Config{}) {}

AudioClockModel::AudioClockModel(int sampleRate, Config config)
    : m_sampleRate(sampleRate > 0 ? sampleRate : 48000)
    , m_config(config)
    , m_nominalNsPerFrame(1e9 / m_sampleRate) {}

AudioClockModel::Stamp AudioClockModel::stampRead(int64_t frames, int64_t readNs, int64_t reportedLatencyNs,
                                                  bool discontinuity, int64_t queuedAfter) {
    const int64_t readLengthNs =
        int64_t(std::llround(double(std::max<int64_t>(frames, 0)) * m_nominalNsPerFrame));
    return stamp(frames, firstFrameTime(readNs, reportedLatencyNs, frames), discontinuity,
                 readNs - readLengthNs, queuedAfter);
}

AudioClockModel::Stamp AudioClockModel::stamp(int64_t frames, int64_t measuredNs, bool discontinuity,
                                              std::optional<int64_t> latestFirstNs, int64_t queuedAfter) {
    bool anchoredHere = false;
    bool jumped = false;
    // An empty read bounds nothing: its "first frame" may not have been captured yet.
    m_arrivalKnown = latestFirstNs && frames > 0;
    if (!m_anchored || discontinuity) {
        const bool first = !m_anchored;
        anchor(anchorTime(measuredNs, m_arrivalKnown ? latestFirstNs : std::nullopt, queuedAfter));
        anchoredHere = true;
        m_blockAnchorUnproven = first && m_arrivalKnown &&
                                *latestFirstNs - m_originNs >= m_config.minBlockDeliveryNs + queuedNs(queuedAfter);
        m_firstReadNs = m_arrivalKnown ? readTime(*latestFirstNs, frames) : 0;
    } else {
        moveSumsTo(m_position);
        const double y = double(measuredNs - m_originNs) - double(m_position) * m_nominalNsPerFrame;
        const double slack = m_arrivalKnown ? double(*latestFirstNs - m_originNs) - m_nextNs : 0;
        if (m_arrivalKnown) {
            noteSlack(slack, m_position + frames);
            notePrompt(*latestFirstNs, frames, slack);
            if (slack < double(m_config.minBlockDeliveryNs) ||
                readTime(*latestFirstNs, frames) - m_firstReadNs > int64_t(m_config.staleBlockSeconds * 1e9))
                m_blockAnchorUnproven = false;
        }
        double slope = m_slope;
        fitSlope(slope);
        const double innovation = y - fitIntercept(slope);
        if (std::abs(innovation) > double(m_config.outlierNs)) {
            m_outlierSlackMin = m_outliers == 0 ? slack : std::min(m_outlierSlackMin, slack);
            if (++m_outliers >= m_config.reanchorAfter && innovation > 0 && m_arrivalKnown &&
                staleBlockShown(*latestFirstNs, frames)) {
                anchorOnArrival(m_outlierSlackMin);
                anchoredHere = true;
            } else if (m_outliers >= m_config.reanchorAfter && outliersBorneOut(innovation)) {
                anchor(anchorTime(m_arrivalKnown ? std::min(measuredNs, *latestFirstNs) : measuredNs,
                                  m_arrivalKnown ? latestFirstNs : std::nullopt, queuedAfter));
                anchoredHere = true;
            } else if (m_outliers >= m_config.reanchorAfter && innovation > 0 && m_arrivalKnown) {
                // Later by more than the arrival bears out: go as far as it does.
                if (const double step = arrivalLoss(m_outlierSlackMin); step > double(m_config.stepNs)) {
                    jump(step, std::clamp(m_outlierSlackMin - m_slackFloor, 0.0, step));
                    jumped = true;
                }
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
                const double reported = m_recentCount >= int(m_recent.size()) ? medianOfRecent() : m_trend;
                if (!m_arrivalKnown) {
                    jump(reported, 0);
                    jumped = true;
                } else if (staleBlockShown(*latestFirstNs, frames)) {
                    anchorOnArrival(recentSlackMin());
                    anchoredHere = true;
                } else if (const double step = std::min(reported, arrivalLoss(recentSlackMin()));
                           step > double(m_config.stepNs)) {
                    jump(step, std::clamp(recentSlackMin() - m_slackFloor, 0.0, step));
                    jumped = true;
                }
            }
        }
    }
    if (anchoredHere) {
        addMeasurement(0);
        if (m_arrivalKnown)
            noteSlack(double(*latestFirstNs - m_originNs), frames);
    }

    // Where the arrival is known it alone says how far off the card runs (see the header).
    double slope = m_slope;
    double arrival = 0, uncertainty = 0;
    const double limit = m_config.maxRateDeviation * m_nominalNsPerFrame;
    if (m_arrival.s0 == 0) {
        if (fitSlope(slope))
            m_slope = slope;
    } else if (m_arrival.slope(minSpread(), arrival, uncertainty) && uncertainty < limit / 2) {
        m_slope = std::clamp(arrival, -limit, limit);
    }

    const double stampNs = m_nextNs;
    const double fittedNs = fitIntercept(m_slope) + double(m_position) * m_nominalNsPerFrame;
    const double slew = std::clamp((slewTarget(fittedNs, stampNs) - stampNs) / (m_config.slewSeconds * 1e9),
                                   -m_config.maxSlew, m_config.maxSlew);
    const int64_t length = std::max<int64_t>(frames, 0);
    m_nextNs = stampNs + double(length) * (m_nominalNsPerFrame + m_slope) * (1 + slew);
    m_position += length;

    return Stamp{m_originNs + int64_t(std::llround(stampNs)), anchoredHere || jumped};
}

// Where a buffer that does not continue the previous one starts: where the report puts it, unless
// the report is one that cannot be true or is stale (see maxPromptDeliveryNs).
int64_t AudioClockModel::anchorTime(int64_t measuredNs, std::optional<int64_t> latestFirstNs,
                                    int64_t queuedAfter) const {
    if (!latestFirstNs)
        return measuredNs;
    const int64_t bound = *latestFirstNs - queuedNs(queuedAfter);
    const int64_t delivery = bound - measuredNs;
    if (delivery >= m_config.minBlockDeliveryNs)
        return measuredNs;
    if (m_config.firstReportsUnreliable || delivery <= 0 || delivery > m_config.maxPromptDeliveryNs)
        return bound - m_config.promptDeliveryNs;
    return measuredNs;
}

// The reports move the audio later than a first report of a block put it, and over longer than
// a block source holds its audio no read has come as promptly as a block's end does: every one
// came at least that long after its stamps. The first report was the latency the server ran with
// before this stream asked for short fragments (a PulseAudio monitor's, which then falls by a
// fragment a read while the reads keep their pace), and following the reports down would put a
// gap in the track at every step; the stamps go to the arrival at once instead.
bool AudioClockModel::staleBlockShown(int64_t latestFirstNs, int64_t frames) const {
    return m_blockAnchorUnproven && m_arrivalKnown &&
           readTime(latestFirstNs, frames) - m_firstReadNs >= m_config.minBlockDeliveryNs;
}

// Starts the stamps over promptDeliveryNs before the promptest of the reads that showed the
// anchor stale (`slackNs` after the stamps): no nearer, so no stamp lies after its arrival.
void AudioClockModel::anchorOnArrival(double slackNs) {
    const double corrected = m_nextNs + slackNs - double(m_config.promptDeliveryNs);
    anchor(m_originNs + int64_t(std::llround(corrected)));
    m_blockAnchorUnproven = false;
}

int64_t AudioClockModel::readTime(int64_t latestFirstNs, int64_t frames) const {
    return latestFirstNs + int64_t(std::llround(double(std::max<int64_t>(frames, 0)) * m_nominalNsPerFrame));
}

int64_t AudioClockModel::queuedNs(int64_t queuedAfter) const {
    return int64_t(std::llround(double(std::max<int64_t>(queuedAfter, 0)) * m_nominalNsPerFrame));
}

// The fit, but no nearer the promptest reads' arrival than promptDeliveryNs: reports that drift
// later would otherwise slew the stamps towards the arrival and past it, half a millisecond a
// second, and the writer would step the track each time they had moved by its tolerance.
double AudioClockModel::slewTarget(double fittedNs, double stampNs) const {
    if (!m_haveFloor || !m_arrivalKnown || fittedNs <= stampNs)
        return fittedNs;
    return std::clamp(stampNs + m_slackFloor - double(m_config.promptDeliveryNs), stampNs, fittedNs);
}

// How much later than before the audio arrives, when the reads' smallest slack is `slackNs`:
// over the floor (a loss), or over the longest plausible latency (stamps found too early).
double AudioClockModel::arrivalLoss(double slackNs) const {
    return std::max(slackNs - m_slackFloor, slackNs - double(m_config.maxPlausibleSlackNs));
}

// A run of outliers re-anchors only when the arrival bears it out: later measurements when every
// read of the run arrived that much later than before, earlier ones when the stamps lie after
// the audio's arrival (impossible). A report that drifts or snaps back does neither.
bool AudioClockModel::outliersBorneOut(double innovation) const {
    if (!m_arrivalKnown)
        return true;
    const double limit = double(m_config.outlierNs);
    if (innovation < 0)
        return m_outlierSlackMin < -limit;
    return arrivalLoss(m_outlierSlackMin) > limit;
}

// The promptly served reads trace the card's clock against the host's, free of the reports'
// errors. Of the reads of one wake-up only the last counts (a block read piece by piece at one
// instant would otherwise draw a line of its own); it is judged once the next wake-up comes.
void AudioClockModel::notePrompt(int64_t latestFirstNs, int64_t frames, double slackNs) {
    const int64_t readNs = readTime(latestFirstNs, frames);
    if (m_pending && readNs - m_pendingReadNs > kSameWakeUpNs &&
        m_pendingSlack <= m_slackFloor + double(m_config.promptNs))
        m_arrival.add(double(m_pendingEnd - m_sumsPosition),
                      double(m_pendingReadNs - m_originNs) - double(m_pendingEnd) * m_nominalNsPerFrame);
    m_pending = true;
    m_pendingReadNs = readNs;
    m_pendingEnd = m_position + frames;
    m_pendingSlack = slackNs;
}

void AudioClockModel::noteSlack(double slackNs, int64_t endPosition) {
    const size_t i = m_slackCount++ % kSlackHistory;
    m_slack[i] = slackNs;
    m_slackEnd[i] = endPosition;
    if (!m_haveFloor) {
        m_slackFloor = slackNs;
        m_haveFloor = true;
    } else {
        const double creep =
            m_config.slackCreepPerSecond * 1e9 * double(endPosition - m_floorPosition) / double(m_sampleRate);
        m_slackFloor = std::min(m_slackFloor + std::max(creep, 0.0), slackNs);
    }
    m_floorPosition = endPosition;
}

// The smallest arrival slack of the reads of the last stepSeconds, and of reanchorAfter reads
// at least: one promptly served read in the stretch shows where the audio really is.
double AudioClockModel::recentSlackMin() const {
    const size_t kept = std::min(m_slackCount, kSlackHistory);
    if (kept == 0)
        return 0;
    const int64_t newestEnd = m_slackEnd[(m_slackCount - 1) % kSlackHistory];
    const double span = m_config.stepSeconds * m_sampleRate;
    double smallest = m_slack[(m_slackCount - 1) % kSlackHistory];
    for (size_t k = 1; k < kept; ++k) {
        const size_t i = (m_slackCount - 1 - k) % kSlackHistory;
        if (int(k) >= m_config.reanchorAfter && double(newestEnd - m_slackEnd[i]) > span)
            break;
        smallest = std::min(smallest, m_slack[i]);
    }
    return smallest;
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
    m_fit.add(0, y);
}

double AudioClockModel::hostTimePerFrameRatio() const {
    return (m_nominalNsPerFrame + m_slope) / m_nominalNsPerFrame;
}

// The line moved by `ns` (frames were lost): move the stamps and the whole history with it, so
// the fitted rate survives.
void AudioClockModel::jump(double ns, double arrivalShiftNs) {
    m_arrival.shift(arrivalShiftNs);
    m_fit.shift(ns);
    m_nextNs += ns;
    m_pendingSlack -= ns;
    // The reads already seen now sit that much closer to the stamps; the floor is the slack
    // from before a loss and stays, unless the jump took stamps found too early below it.
    for (double& slack : m_slack)
        slack -= ns;
    m_outlierSlackMin -= ns;
    m_slackFloor = std::min(m_slackFloor, recentSlackMin());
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
    m_fit = LineSums{};
    m_slackCount = 0;
    m_arrival = LineSums{};
    m_pending = false;
    m_haveFloor = false;
    m_floorPosition = 0;
    ++m_anchors;
}

// Re-centres the sums on the given frame position and lets older measurements fade.
void AudioClockModel::moveSumsTo(int64_t position) {
    const double d = double(position - m_sumsPosition);
    if (d == 0)
        return;
    m_fit.recentre(d);
    m_arrival.recentre(d);
    const double decay = std::exp(-d / (m_config.forgetSeconds * m_sampleRate));
    m_fit.decay(decay);
    m_arrival.decay(decay);
    m_sumsPosition = position;
}

// The fitted slope, when the measurements span long enough to tell it from the noise.
bool AudioClockModel::fitSlope(double& slope) const {
    if (m_fit.s0 < m_config.minMeasurements)
        return false;
    const double meanX = m_fit.sx / m_fit.s0;
    const double varX = m_fit.sxx / m_fit.s0 - meanX * meanX;
    if (varX < minSpread())
        return false;
    const double meanY = m_fit.sy / m_fit.s0;
    const double cov = m_fit.sxy / m_fit.s0 - meanX * meanY;
    const double fitted = cov / varX;
    // How far the scatter about the line could tilt it, were it one systematic swing rather
    // than noise that averages out (a sawtooth of latency reports is such a swing).
    const double residual = std::max(m_fit.syy / m_fit.s0 - meanY * meanY - fitted * cov, 0.0);
    if (residual / (m_fit.s0 * varX) > std::pow(m_config.maxRateUncertainty * m_nominalNsPerFrame, 2))
        return false;
    const double limit = m_config.maxRateDeviation * m_nominalNsPerFrame;
    slope = std::clamp(fitted, -limit, limit);
    return true;
}

// The fitted y at the current position (x = 0).
double AudioClockModel::fitIntercept(double slope) const {
    if (m_fit.s0 <= 0)
        return 0;
    return m_fit.sy / m_fit.s0 - slope * (m_fit.sx / m_fit.s0);
}

// The variance of positions a fit needs: measurements spread over minSpanSeconds.
double AudioClockModel::minSpread() const {
    const double minStd = m_config.minSpanSeconds * m_sampleRate / std::sqrt(12.0);
    return minStd * minStd;
}

void AudioClockModel::LineSums::add(double x, double y) {
    s0 += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
}

void AudioClockModel::LineSums::recentre(double d) {
    sxx = sxx - 2 * d * sx + d * d * s0;
    sxy = sxy - d * sy;
    sx = sx - d * s0;
}

void AudioClockModel::LineSums::shift(double ns) {
    syy += 2 * ns * sy + ns * ns * s0;
    sy += ns * s0;
    sxy += ns * sx;
}

void AudioClockModel::LineSums::decay(double factor) {
    s0 *= factor;
    sx *= factor;
    sy *= factor;
    sxx *= factor;
    sxy *= factor;
    syy *= factor;
}

// The line's slope, and how far its scatter could tilt it, once the points spread enough.
bool AudioClockModel::LineSums::slope(double minSpread, double& slope, double& uncertainty) const {
    if (s0 < 10)
        return false;
    const double meanX = sx / s0, meanY = sy / s0;
    const double varX = sxx / s0 - meanX * meanX;
    if (varX < minSpread)
        return false;
    const double cov = sxy / s0 - meanX * meanY;
    slope = cov / varX;
    uncertainty = std::sqrt(std::max(syy / s0 - meanY * meanY - slope * cov, 0.0) / varX);
    return true;
}
