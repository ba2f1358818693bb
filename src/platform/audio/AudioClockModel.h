#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Stamps a capture stream's buffers on the host clock.
//
// The sound card counts frames on its own crystal, which runs a little off the host clock, and
// each measurement of "when was this frame captured" carries the noise of the sound server's
// latency reports. The model fits a line (host time against frame position) through the
// measurements with exponential forgetting, so it learns the card's real rate, and issues
// stamps that are contiguous: each buffer starts where the previous one ended on the host
// clock. The gap between the stamps and the fitted line is worked off by running the stamps
// very slightly faster or slower (a bounded slew), never by a jump. Lost samples (a measurement
// far off the line several times in a row, or a discontinuity the caller reports) re-anchor the
// stamps on the measurement; a smaller loss that the measurements settle on moves the stamps
// and the fit by its length. Measurements that settle earlier than the stamps are never a loss:
// the slew works them off.
//
// The latency reports alone cannot tell a loss from a report that is wrong: PipeWire's
// PulseAudio server, while another client plays with a long buffer, reports latencies that drift
// tens of milliseconds a second and snap back, although the audio arrives on time. So a move of
// the stamps has to be borne out by the arrival of the audio, which no report can fake: the last
// frame of a read was captured by the time it was read, so each read bounds its first frame's
// time from above, and the least delayed reads of a stretch sit a steady "arrival slack" after
// the stamps. Frames lost raise that slack for every read that follows, by their length; a
// drifting report leaves it alone. A forward jump or a re-anchor is therefore taken only as far
// as the smallest slack of the reads showing it exceeds the slack before (a floor that creeps
// up slowly, faster than the slew, so the stamps' own slew does not read as a loss), or exceeds
// the longest latency a server that honours our fragments can have. Stamps found after the
// audio's arrival are impossible and re-anchor; other measurements earlier than the stamps are
// only slewed towards, so a report snapping back moves nothing either. Reports that drift for
// seconds bend a fitted rate by tenths of a percent (a second of audio then lasts milliseconds
// too long or short), so where the arrival is known the rate is fitted to the promptly served
// reads instead: their arrival against the sample count is the card's clock on the host's,
// whatever the reports say. The reports then only place the stamps, slowly, and never nearer
// the promptest reads than the server's usual delivery: drifting reports would otherwise pull
// them up to the arrival. Nor do they place the first stamp when they cannot be true, or put the
// audio further back than a server honouring our fragments holds it, or come from a server whose
// first reports are no guide: PipeWire's PulseAudio server starts with reports anywhere from a
// few ms short to 35 ms too long. The stamps then start on the arrival, the same in every take.
// A first report of a block is trusted (block sources hold their audio that long), but a
// PulseAudio monitor's first reports are a stale 0.6-0.7 s that then fall to the truth while the
// reads keep their pace: once the reports move the audio later and no read has come as promptly
// as a block's end would, the stamps move to the arrival, once, instead of stepping after them.
//
// Pure arithmetic, no clock of its own: the caller hands in the measurements.
class AudioClockModel final {
public:
    struct Config {
        // Memory of the fit: long enough to average the latency noise, short enough to follow
        // a card whose rate wanders with temperature.
        double forgetSeconds = 30;
        // A gap between the stamps and the fit is worked off over about this long ...
        double slewSeconds = 2;
        // ... but the stamps never run more than this fraction faster or slower than the fitted
        // rate, so each buffer stays within a fraction of a sample of its length.
        double maxSlew = 0.0005;
        // Sound cards are specified within a few hundred ppm; a fit outside this is noise.
        double maxRateDeviation = 0.005;
        // The fit's rate replaces the nominal one once measurements span this long and are
        // this many (a source that hands over its audio in large blocks measures rarely) ...
        double minSpanSeconds = 2;
        double minMeasurements = 50;
        // ... and its standard error (from the scatter about the line) is below this: latency
        // reports that swing by tens of milliseconds need a longer span than noisy ones.
        double maxRateUncertainty = 200e-6;
        // A measurement this far from the fit is an outlier (a stale latency report) ...
        int64_t outlierNs = 25'000'000;
        // ... and this many in a row mean samples were lost: the stamps re-anchor.
        int reanchorAfter = 3;
        // A smaller loss shows as the measurements settling this much later than the fit
        // (averaged over about stepSeconds, and over reanchorAfter measurements at least); the
        // stamps and the fit then jump by the latest measurements' offset.
        int64_t stepNs = 8'000'000;
        double stepSeconds = 0.25;
        // The arrival slack's floor rises by this much per second of audio at most: well above
        // the slew (maxSlew is 0.5 ms a second), well below any loss over stepSeconds.
        double slackCreepPerSecond = 0.002;
        // A read's audio reaches us within this long after its last frame was captured (the
        // stream asks for 10 ms fragments); stamps further before the promptest recent reads are
        // wrong whatever the floor says, and the reports may move them forward up to it (a
        // server's first reports carry the long latency it ran with before this stream asked
        // for a short one).
        int64_t maxPlausibleSlackNs = 30'000'000;
        // A server that honours our fragments hands the audio over within this long after the
        // last frame it holds was captured. A first report that puts that frame further back,
        // but not as far as a server handing over its audio in blocks holds it, is the stale
        // latency a server carries over from before this stream asked for short fragments
        // (PipeWire's PulseAudio server: 20-30 ms too long, then drifting), and the stamps start
        // on the arrival instead ...
        int64_t maxPromptDeliveryNs = 12'000'000;
        // Sources that hand over their audio in blocks hold it this long at least, and their
        // reports are true.
        int64_t minBlockDeliveryNs = 60'000'000;
        // ... this long before it (as they do when a report is shorter than the read, which no
        // true report is), and are kept at least this long before the promptest reads:
        // on that server the promptly served reads come 1.5-2.5 ms after their audio was played.
        int64_t promptDeliveryNs = 3'000'000;
        // A server whose first reports are no guide at all (PipeWire's PulseAudio server: from a
        // few ms short to 35 ms too long in one session) has the stamps start on the arrival
        // whatever they say, unless they tell of a block.
        bool firstReportsUnreliable = false;
        // A first report of a block that no read has borne out within this long (no block's end
        // came promptly) is judged stale when the reports then move the audio later.
        double staleBlockSeconds = 5;
        // Reads that arrive within this long of the promptest trace the card's clock on the
        // host's; where reads tell their arrival, the rate is theirs, once their scatter allows
        // it to within half of maxRateDeviation.
        int64_t promptNs = 4'000'000;
    };

    struct Stamp {
        int64_t ptsNs = 0;       // host time of the buffer's first frame
        bool reanchored = false; // this buffer does not continue the previous one
    };

    explicit AudioClockModel(int sampleRate);
    AudioClockModel(int sampleRate, Config config);

    // The stamp of the next buffer. `frames` is its length, `measuredNs` the measured host time
    // of its first frame; `discontinuity` tells that frames were lost before it.
    // `latestFirstNs`, when known, is the latest the first frame can have been captured (its
    // read's time minus its length); without it every measurement counts as borne out.
    // `queuedAfter` frames waiting behind the buffer tighten that bound: they were captured by
    // the read too.
    Stamp stamp(int64_t frames, int64_t measuredNs, bool discontinuity = false,
                std::optional<int64_t> latestFirstNs = std::nullopt, int64_t queuedAfter = 0);

    // The stamp of a read of `frames` at host time `readNs`, for which the server reported
    // `reportedLatencyNs` (of its first frame); `queuedAfter` more frames were waiting behind it.
    Stamp stampRead(int64_t frames, int64_t readNs, int64_t reportedLatencyNs, bool discontinuity = false,
                    int64_t queuedAfter = 0);

    // The measured host time of a read's first frame: the time of the read minus the latency
    // the sound server reports for that frame. A report shorter than the read itself cannot be
    // true (its last frame was captured by the time of the read at the latest), yet PipeWire's
    // PulseAudio server reports ones that drift below it, even below zero, when another client
    // asks for a long buffer; the read's length is then the best bound there is.
    int64_t firstFrameTime(int64_t readNs, int64_t reportedLatencyNs, int64_t frames) const;

    // Host nanoseconds per frame as fitted, relative to the nominal rate (below 1: the card runs
    // fast). 1 until the fit has enough span.
    double hostTimePerFrameRatio() const;
    // How often the stamps were anchored on a measurement (the first buffer included) or
    // jumped over a loss.
    int anchorCount() const { return m_anchors; }
    // The first stamps stand on a report of a block that no read has borne out yet: they may
    // still move to the arrival, once (see staleBlockShown).
    bool anchorUnproven() const { return m_blockAnchorUnproven; }

private:
    // How many reads' arrival slack is kept to judge a loss by: several stepSeconds of 10 ms
    // reads, and the window never needs more (older reads only make the minimum staler).
    static constexpr size_t kSlackHistory = 64;

    // Weighted sums of points (x = frame position relative to m_sumsPosition, y in ns) for a
    // line fit with exponential forgetting.
    struct LineSums {
        double s0 = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        void add(double x, double y);
        void recentre(double d);
        void decay(double factor);
        void shift(double ns);
        bool slope(double minSpread, double& slope, double& uncertainty) const;
    };
    double minSpread() const;
    void notePrompt(int64_t latestFirstNs, int64_t frames, double slackNs);
    // Reads this close together come from one wake-up of the reading thread.
    static constexpr int64_t kSameWakeUpNs = 1'000'000;

    void anchor(int64_t measuredNs);
    int64_t anchorTime(int64_t measuredNs, std::optional<int64_t> latestFirstNs, int64_t queuedAfter) const;
    bool staleBlockShown(int64_t latestFirstNs, int64_t frames) const;
    void anchorOnArrival(double slackNs);
    int64_t readTime(int64_t latestFirstNs, int64_t frames) const;
    int64_t queuedNs(int64_t queuedAfter) const;
    double slewTarget(double fittedNs, double stampNs) const;
    void noteSlack(double slackNs, int64_t endPosition);
    double recentSlackMin() const;
    bool outliersBorneOut(double innovation) const;
    double arrivalLoss(double slackNs) const;
    void moveSumsTo(int64_t position);
    void addMeasurement(double y);
    // Moves the stamps and the fit by `ns`, and the arrival's trace by the part of it that was
    // frames lost (the rest corrected stamps found too early).
    void jump(double ns, double arrivalShiftNs);
    double medianOfRecent() const;
    bool fitSlope(double& slope) const;
    double fitIntercept(double slope) const;

    int m_sampleRate;
    Config m_config;
    double m_nominalNsPerFrame;

    bool m_anchored = false;
    int64_t m_originNs = 0; // host time of frame 0 since the last anchor
    int64_t m_position = 0; // frames stamped since the last anchor
    double m_nextNs = 0;    // stamp of the next buffer, relative to m_originNs
    double m_slope = 0;     // fitted deviation from the nominal ns per frame; survives re-anchors
    int m_outliers = 0;
    double m_trend = 0;               // recent measurements minus the fit, averaged (ns)
    std::array<double, 3> m_recent{}; // the latest measurements minus the fit (ns), a ring
    int m_recentCount = 0;
    int m_anchors = 0;

    // Arrival slack: latest possible first-frame time minus its stamp (ns), of recent reads (a
    // ring, with each read's end position), its floor since the anchor, and its minimum over the
    // current run of outliers. NaN where no read told its arrival.
    std::array<double, kSlackHistory> m_slack{};
    std::array<int64_t, kSlackHistory> m_slackEnd{};
    size_t m_slackCount = 0;
    double m_slackFloor = 0;
    bool m_haveFloor = false;
    int64_t m_floorPosition = 0;
    double m_outlierSlackMin = 0;
    LineSums m_arrival;     // the promptly served reads' last frames: arrival against position
    bool m_pending = false; // the last read, not yet judged prompt or not
    int64_t m_pendingReadNs = 0;
    int64_t m_pendingEnd = 0;
    double m_pendingSlack = 0;
    bool m_arrivalKnown = false; // this buffer's slack is known
    // The first stamps were anchored on a report of a block, and no read has yet come as promptly
    // as a block's end would (see staleBlockShown); survives the re-anchors that follow it.
    bool m_blockAnchorUnproven = false;
    int64_t m_firstReadNs = 0;

    // Weighted sums of the measurements: x = frame position relative to m_sumsPosition,
    // y = measured time minus origin minus nominal time of the position (ns).
    int64_t m_sumsPosition = 0;
    LineSums m_fit;
};
