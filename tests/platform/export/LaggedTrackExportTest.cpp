#include "platform/export/FFmpegExportSession.h"

#include "ExportTestSupport.h"
#include "TestMovies.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace testmovies;

namespace {

// The mix is compared with ffmpeg's own mix of the same take in blocks of one AAC frame. What
// the export's AAC encoding changes of two sines stays 30 dB or more below the signal in every
// block (about 40 dB on the whole); a block that lost part of one track to the mixer (the 128
// samples a late microphone used to lose of a frame) comes out below 20 dB.
constexpr int kBlock = 1024;
constexpr double kMinBlockSnr = 30.0;
constexpr double kMinOverallSnr = 50.0;
constexpr double kLag = 3.0; // the microphone's packets this far from the picture's in the file

struct Comparison {
    double worstBlockSnr = INFINITY;
    double overallSnr = INFINITY;
    int worstBlock = -1;
    size_t frames = 0;
};

double snr(double signal, double error) {
    return error > 0 ? 10 * std::log10(signal / error) : INFINITY;
}

// Both interleaved stereo at 48 kHz; the last partial block and those of near silence are not
// judged, the whole is.
Comparison compare(const std::vector<float>& exported, const std::vector<float>& reference) {
    Comparison c;
    c.frames = std::min(exported.size(), reference.size()) / 2;
    double signal = 0, error = 0;
    for (size_t block = 0; (block + 1) * kBlock <= c.frames; ++block) {
        double s = 0, e = 0;
        for (size_t i = block * kBlock * 2; i < (block + 1) * kBlock * 2; ++i) {
            s += double(reference[i]) * reference[i];
            e += double(exported[i] - reference[i]) * (exported[i] - reference[i]);
        }
        signal += s;
        error += e;
        if (s < 1e-3 * kBlock)
            continue;
        if (snr(s, e) < c.worstBlockSnr) {
            c.worstBlockSnr = snr(s, e);
            c.worstBlock = int(block);
        }
    }
    c.overallSnr = snr(signal, error);
    return c;
}

struct LagCase {
    const char* name;
    double start = -1; // untrimmed when negative
    double end = -1;
};

class LaggedTrackExportTest : public ::testing::TestWithParam<LagCase> {
protected:
    QTemporaryDir m_dir;
};

// A take whose microphone reached the writer seconds after its picture has the microphone's
// packets stored that far from the picture of the same moment. The export reads every track by
// its own time, so the mix is ffmpeg's mix of the same tracks, whole.
TEST_P(LaggedTrackExportTest, TheMixMatchesFfmpegsAmixOfTheTake) {
    const LagCase& c = GetParam();
    const QString take = m_dir.filePath("take.mov");
    const QString lagged = m_dir.filePath("lagged.mov");
    const QString out = m_dir.filePath("export.mp4");
    ASSERT_EQ(makeMovie(take, MovieSpec{.seconds = 8.0}), QString());
    ASSERT_EQ(storeTrackLate(take, lagged, 1, kLag), QString());
    ASSERT_GT(storedSpread(lagged), kLag - 0.1) << "the fixture stores the microphone late";

    ExportRequest request;
    request.source = lagged;
    request.destination = out;
    if (c.start >= 0)
        request.range = TimeRange{MediaTime::fromSeconds(c.start, 600), MediaTime::fromSeconds(c.end, 600)};
    FFmpegExportSession session(request);
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    ASSERT_EQ(result.outcome->status, ExportStatus::Completed)
        << (result.outcome->error ? result.outcome->error->message.toStdString() : "");

    std::vector<float> reference = amixAudio(lagged);
    if (c.start >= 0) {
        const auto from = reference.begin() + std::ptrdiff_t(std::llround(c.start * 48000)) * 2;
        const auto to = reference.begin() + std::ptrdiff_t(std::llround(c.end * 48000)) * 2;
        reference = std::vector<float>(from, to);
    }
    const std::vector<float> exported = decodeAudio(out);
    ASSERT_GT(exported.size(), reference.size() * 99 / 100);
    const Comparison found = compare(exported, reference);
    EXPECT_GE(found.worstBlockSnr, kMinBlockSnr)
        << "block " << found.worstBlock << " of " << found.frames / kBlock << " differs from the amix";
    EXPECT_GE(found.overallSnr, kMinOverallSnr);
    RecordProperty("worst_block_snr_db", std::to_string(found.worstBlockSnr));
    RecordProperty("overall_snr_db", std::to_string(found.overallSnr));
    std::printf("%s: worst block %.1f dB (block %d), overall %.1f dB\n", c.name, found.worstBlockSnr,
                found.worstBlock, found.overallSnr);
}

INSTANTIATE_TEST_SUITE_P(Ranges, LaggedTrackExportTest,
                         ::testing::Values(LagCase{"Untrimmed"}, LagCase{"Trimmed", 1.5, 6.5},
                                           LagCase{"TrimmedPastTheLag", 4.0, 7.5}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
