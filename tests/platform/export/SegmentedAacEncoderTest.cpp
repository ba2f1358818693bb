/*
 * Encodes the same synthetic stereo sound twice, once as a single segment and once cut into short
 * ones, and compares the two streams. Each run feeds the encoder in uneven pieces while its packet
 * callback decodes at once, so packet stamps and decoded samples are gathered side by side. The
 * decoder is built from the encoder's parameters, so the encoder has to be opened first, and
 * finish() has to run before the result is complete. The comparison covers stamps, decoded length
 * and the noise in each block of 1024 samples.
 */
#include "platform/export/SegmentedAacEncoder.h"

#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/ffmpeg/FfmpegLog.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <numbers>
#include <random>

using namespace ffmpeg;

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 1024;

// Two slowly gliding tones over a little noise, with a click wherever `clicks` says: tones make
// a badly joined window stand out, clicks make the encoder switch to short windows there.
std::vector<float> sound(int64_t frames, const std::vector<int64_t>& clicks) {
    std::vector<float> samples(size_t(frames) * 2);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    double phaseA = 0, phaseB = 0;
    for (int64_t i = 0; i < frames; ++i) {
        // Summing the phase step by step lets the pitch glide without a jump. The left tone starts
        // at 440 Hz and rises by 200 Hz each second.
        phaseA += 2 * std::numbers::pi * (440 + 200 * double(i) / kRate) / kRate;
        phaseB += 2 * std::numbers::pi * (1250 - 150 * double(i) / kRate) / kRate;
        samples[size_t(i) * 2] = float(0.3 * std::sin(phaseA)) + noise(random);
        samples[size_t(i) * 2 + 1] = float(0.25 * std::sin(phaseB)) + noise(random);
    }
    // The sign flips on each sample, which makes a sharp burst of 64 samples. The peak stays near
    // 0.91 (0.3 + 0.01 + 0.6), below full scale, and the end is clamped so that a late click does
    // not write past the buffer.
    for (int64_t at : clicks)
        for (int64_t i = at; i < std::min(frames, at + 64); ++i)
            for (int c = 0; c < 2; ++c)
                samples[size_t(i) * 2 + c] += (i % 2 ? 0.6f : -0.6f);
    return samples;
}

struct Encoding {
    std::vector<int64_t> stamps;
    std::vector<float> decoded; // interleaved, the encoder's priming dropped
};

// Hands the sound over in uneven pieces, as the mix does, and decodes what comes out.
Encoding encode(const std::vector<float>& samples, int segmentFrames) {
    quietLogs();
    Encoding result;
    CodecPtr decoder;
    FramePtr frame = makeFrame();
    // The decoder is captured by reference because it is still null here. It is filled after
    // open() and before the first add(), so packets may arrive only from then on.
    SegmentedAacEncoder encoder([&](AVPacket* packet) -> std::optional<Error> {
        result.stamps.push_back(packet->pts);
        EXPECT_GE(avcodec_send_packet(decoder.get(), packet), 0);
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // The AAC decoder gives one float plane per channel; they are interleaved here to
            // match the layout of the input.
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < 2; ++c)
                    result.decoded.push_back(reinterpret_cast<const float*>(frame->extended_data[c])[i]);
            av_frame_unref(frame.get());
        }
        return std::nullopt;
    });
    SegmentedAacEncoder::Settings settings;
    settings.rate = kRate;
    settings.globalHeader = true;
    settings.segmentFrames = segmentFrames;
    settings.parallel = 3;
    if (auto error = encoder.open(settings)) {
        ADD_FAILURE() << error->message.toStdString();
        return result;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    decoder.reset(avcodec_alloc_context3(codec));
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    avcodec_parameters_from_context(parameters, encoder.parameters());
    avcodec_parameters_to_context(decoder.get(), parameters);
    avcodec_parameters_free(&parameters);
    EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);

    const int64_t frames = int64_t(samples.size() / 2);
    // The pieces run 700, 1900, 1297 and so on, out of step with the 1024-sample frames. The + 1
    // keeps a piece from being zero, which would stop the loop from advancing.
    int64_t piece = 700;
    for (int64_t at = 0; at < frames; at += piece, piece = piece * 7 % 3001 + 1)
        EXPECT_FALSE(encoder.add(samples.data() + at * 2, std::min(piece, frames - at)));
    EXPECT_FALSE(encoder.finish());
    // This only empties the decoder: frames it still gives are dropped, in both runs alike.
    avcodec_send_packet(decoder.get(), nullptr);
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
        av_frame_unref(frame.get());
    // The padding is counted per channel, hence the doubling. Without this cut the decoded sound
    // would lie later than the original and blockSnr would compare samples that do not belong
    // together.
    const size_t priming = size_t(encoder.parameters()->initial_padding) * 2;
    result.decoded.erase(result.decoded.begin(),
                         result.decoded.begin() + std::min(priming, result.decoded.size()));
    return result;
}

// Signal to noise of each AAC frame's worth of decoded sound, in dB.
std::vector<double> blockSnr(const std::vector<float>& original, const std::vector<float>& decoded) {
    std::vector<double> snr;
    const size_t block = size_t(kFrame) * 2;
    // A partial block at the end is left out, so the result is empty when either sound is shorter
    // than one block.
    for (size_t at = 0; at + block <= std::min(original.size(), decoded.size()); at += block) {
        double signal = 0, error = 0;
        for (size_t i = at; i < at + block; ++i) {
            signal += double(original[i]) * original[i];
            error += double(original[i] - decoded[i]) * (original[i] - decoded[i]);
        }
        // The floor keeps the division defined when a block decodes without any error.
        snr.push_back(10 * std::log10(signal / std::max(error, 1e-12)));
    }
    return snr;
}

struct Case {
    const char* name;
    int64_t frames;    // samples per channel
    int segmentFrames; // AAC frames per segment
    bool clickAtJoins; // forces short windows where the segments meet
};

class SegmentedAacEncoderTest : public testing::TestWithParam<Case> {};

// Cut into segments, the stream must come out as one encoder would make it: every packet once,
// in order, and no frame near a join decoding worse than the same frame from one encoder.
TEST_P(SegmentedAacEncoderTest, SegmentsJoinIntoTheStreamOneEncoderMakes) {
    const Case& c = GetParam();
    std::vector<int64_t> clicks;
    // Each click starts 300 samples ahead of its join. With 6 frames per segment the first join is
    // at 6144, so the click covers samples 5844 to 5907.
    if (c.clickAtJoins)
        for (int64_t join = int64_t(c.segmentFrames) * kFrame; join < c.frames;
             join += int64_t(c.segmentFrames) * kFrame)
            clicks.push_back(join - 300);
    const std::vector<float> samples = sound(c.frames, clicks);
    // A segment of 1 << 20 frames is far longer than any case below, so this run has no joins and
    // serves as the reference.
    const Encoding single = encode(samples, 1 << 20);
    const Encoding segmented = encode(samples, c.segmentFrames);

    ASSERT_EQ(segmented.stamps.size(), single.stamps.size());
    // The stamps begin one frame below zero: -1024, 0, 1024 and so on. A lost, repeated or swapped
    // packet breaks the row.
    for (size_t i = 0; i < segmented.stamps.size(); ++i)
        ASSERT_EQ(segmented.stamps[i], int64_t(i) * kFrame - kFrame) << "packet " << i;
    ASSERT_EQ(segmented.decoded.size(), single.decoded.size());

    const std::vector<double> reference = blockSnr(samples, single.decoded);
    const std::vector<double> joined = blockSnr(samples, segmented.decoded);
    ASSERT_FALSE(joined.empty());
    double worst = 1e9;
    for (size_t b = 0; b < joined.size(); ++b) {
        // A block may lose up to 6 dB, which is about four times the error energy, since two
        // encodes of the same sound need not spend their bits alike.
        EXPECT_GT(joined[b], reference[b] - 6) << "frame " << b << " of segments of " << c.segmentFrames;
        worst = std::min(worst, joined[b] - reference[b]);
    }
    RecordProperty("worst_snr_loss_db", std::to_string(worst));
}

// At 8 frames a segment holds 8192 samples: the first case is exactly 12 segments, the second
// leaves 333 samples over, and the third has 5137 samples and so no join at all.
INSTANTIATE_TEST_SUITE_P(Lengths, SegmentedAacEncoderTest,
                         testing::Values(Case{"EndsOnAJoin", 12 * 8 * kFrame, 8, false},
                                         Case{"EndsInsideAFrame", 12 * 8 * kFrame + 333, 8, false},
                                         Case{"ShorterThanOneSegment", 5 * kFrame + 17, 8, false},
                                         Case{"ClicksAtTheJoins", 10 * 6 * kFrame + 500, 6, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
