#include "platform/writer/FfmpegAudioInput.h"

#include "platform/writer/MovieMuxer.h"
#include "platform/writer/WriterErrors.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
constexpr int kSilenceChunk = 4096;
// Sizes the plane pointer arrays in pushConverted(), so admits() refuses more channels than this.
constexpr int kMaxChannels = 8;

// The number of whole units of 1/`rate` s from 0 up to `t` (t ≥ 0), rounded up.
int64_t ceilUnits(const MediaTime& t, int rate) {
    // The product is 128 bits wide because a large value times a rate can overflow 64. Adding
    // timescale - 1 rounds up: 1/1000 s at 44100 Hz is 44.1 units, and (44100 + 999) / 1000 gives
    // 45.
    const __int128 num = static_cast<__int128>(t.value) * rate;
    return static_cast<int64_t>((num + t.timescale - 1) / t.timescale);
}

bool isSupportedRate(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates)
        return rate > 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate)
            return true;
    }
    return false;
}

} // namespace

FfmpegAudioInput::FfmpegAudioInput(const AudioEncoderSettings& settings, std::shared_ptr<WriterState> state,
                                   const void* owner, QString trackName)
    : FfmpegWriterInput(MediaType::Audio, kQueueLimitMicroseconds, std::move(state), owner)
    , m_settings(settings)
    , m_trackName(std::move(trackName)) {}

FfmpegAudioInput::~FfmpegAudioInput() {
    // Joined here and not left to the base class: encode() and flush() use this class's fields,
    // which are gone by the time a base destructor runs.
    cancelAndJoin();
}

std::optional<QString> FfmpegAudioInput::unsupportedReason() const {
    if (m_settings.formatID != kAudioFormatMPEG4AAC)
        return QStringLiteral("only AAC audio can be written");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return QStringLiteral("no AAC encoder");
    if (!isSupportedRate(codec, m_settings.sampleRate))
        return QStringLiteral("the sample rate %1 Hz is not supported").arg(m_settings.sampleRate);
    if (m_settings.numberOfChannels < 1 || m_settings.numberOfChannels > 2)
        return QStringLiteral("only mono and stereo tracks are written");
    if (m_settings.encoderBitRate < 8000 || m_settings.encoderBitRate > 512000)
        return QStringLiteral("the bit rate is out of range");
    return std::nullopt;
}

std::optional<Error> FfmpegAudioInput::open(const std::shared_ptr<MovieMuxer>& muxer) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return WriterErrors::encoderMissing(QStringLiteral("aac"));
    ffmpeg::CodecPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM));
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = m_settings.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, m_settings.numberOfChannels);
    encoder->bit_rate = m_settings.encoderBitRate;
    // One tick is one output sample, so m_fifoStart serves as a frame's pts unscaled and packet
    // times compare directly with endPosition.
    encoder->time_base = AVRational{1, m_settings.sampleRate};
    if (muxer->wantsGlobalHeader())
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(encoder.get(), codec, nullptr);
    if (rc < 0)
        return WriterErrors::encoderFailed(m_trackName, rc);

    // frame_size is known only after avcodec_open2. With 1024-sample frames this starts with room
    // for 4096 samples, and av_audio_fifo_write enlarges the FIFO when more is held back.
    m_fifo.reset(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_settings.numberOfChannels, encoder->frame_size * 4));
    if (!m_fifo)
        return WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM));
    m_scratch.resize(m_settings.numberOfChannels);
    m_stream = muxer->addStream(*encoder);
    if (m_stream < 0)
        return WriterErrors::other(
            QStringLiteral("Couldn't add the %1 track to the movie.").arg(m_trackName));
    // Stored only once the steps above have succeeded, so after a failed open() flush() finds no
    // encoder and returns.
    m_encoder = std::move(encoder);
    m_muxer = muxer;
    return std::nullopt;
}

// encode() and pushConverted() use the format and the planes without checking them again, so a
// buffer that is too small or of another format has to be refused here.
bool FfmpegAudioInput::admits(const SampleBuffer& sample) {
    const AudioFormat* format = sample.audioFormat();
    if (!format || format->formatID != kAudioFormatLinearPCM ||
        !(format->formatFlags & kAudioFormatFlagIsFloat) || format->bitsPerChannel != 32 ||
        format->channelsPerFrame < 1 || format->channelsPerFrame > kMaxChannels ||
        !(format->sampleRate >= 8000 && format->sampleRate <= 384000) || sample.numSamples() <= 0 ||
        !sample.presentationTimeStamp().isValid())
        return false;
    // Planar sound needs 4 bytes per frame in each channel's plane, interleaved sound has it all
    // in the first: 480 stereo frames take 1920 bytes in each of two planes, or 3840 in one.
    const auto& planes = sample.payload()->planes();
    const size_t frames = static_cast<size_t>(sample.numSamples());
    if (format->formatFlags & kAudioFormatFlagIsNonInterleaved) {
        if (planes.size() < format->channelsPerFrame)
            return false;
        return std::all_of(planes.begin(), planes.begin() + format->channelsPerFrame,
                           [&](const MediaPayload::Plane& p) { return p.data && p.size >= frames * 4; });
    }
    return !planes.empty() && planes.front().data &&
           planes.front().size >= frames * format->channelsPerFrame * 4;
}

int64_t FfmpegAudioInput::queueCost(const SampleBuffer& sample) const {
    const AudioFormat* format = sample.audioFormat();
    if (!format || !(format->sampleRate > 0))
        return 0; // not audio this input admits
    return static_cast<int64_t>(sample.numSamples() * 1e6 / format->sampleRate);
}

// Where the next sample pushed will land. Encoding doesn't change the result, because samples read
// from the FIFO are added to m_fifoStart.
int64_t FfmpegAudioInput::nextPosition() const {
    return m_fifoStart + av_audio_fifo_size(m_fifo.get());
}

// Keeps the resampler while the source format stays the same, so its filter state carries over
// from one buffer to the next. After a failure m_resampler is empty, so the next call starts
// afresh.
bool FfmpegAudioInput::prepareResampler(const SourceFormat& format) {
    if (m_resampler && m_resamplerFormat == format)
        return true;
    m_resampler.reset();
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, format.channels);
    av_channel_layout_default(&out, m_settings.numberOfChannels);
    SwrContext* swr = nullptr;
    int rc =
        swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLTP, m_settings.sampleRate, &in,
                            format.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT, format.rate, 0, nullptr);
    // Owned before rc is looked at, so a failure below frees it too.
    ffmpeg::SwrPtr resampler(swr);
    if (rc >= 0) {
        // A mono voice goes to both sides at full level; a stereo microphone is averaged
        // into mono (no gain, so it can't clip). Other layouts use libswresample's
        // down-mix, normalised the same way.
        if (format.channels == 2 && m_settings.numberOfChannels == 1) {
            // One weight per input channel: left 0.8 and right 0.4 give 0.6.
            const double matrix[2] = {0.5, 0.5};
            rc = swr_set_matrix(swr, matrix, 2);
        } else if (format.channels == 1 && m_settings.numberOfChannels == 2) {
            const double matrix[2] = {1.0, 1.0};
            rc = swr_set_matrix(swr, matrix, 1);
        } else {
            rc = av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
        }
    }
    // The matrix and the option take effect in swr_init, so they must be set before it.
    if (rc >= 0)
        rc = swr_init(swr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc < 0) {
        fail(WriterErrors::encoderFailed(m_trackName, rc));
        return false;
    }
    m_resampler = std::move(resampler);
    m_resamplerFormat = format;
    return true;
}

void FfmpegAudioInput::encode(const SampleBuffer& sample, const Timeline& timeline) {
    const AudioFormat& audio = *sample.audioFormat();
    const SourceFormat format{static_cast<int>(std::lround(audio.sampleRate)),
                              static_cast<int>(audio.channelsPerFrame),
                              (audio.formatFlags & kAudioFormatFlagIsNonInterleaved) != 0};
    const int outRate = m_settings.sampleRate;
    const int64_t frames = sample.numSamples();
    const int64_t endPosition =
        timeline.end.isValid() ? (timeline.end - timeline.start).convertScale(outRate).value : kNoEnd;

    // Until a run lands, a break stays pending: a run dropped whole says nothing about where
    // the next one goes.
    if (sample.continuity() == Continuity::AfterBreak)
        m_atStamp = true;
    MediaTime sinceStart = sample.presentationTimeStamp() - timeline.start;
    if (!sinceStart.isValid())
        return;
    // Cut what lies before the session's start at the first sample at or after it.
    int64_t skip = 0;
    if (sinceStart < MediaTime::zero()) {
        skip = ceilUnits(MediaTime::zero() - sinceStart, format.rate);
        if (skip >= frames)
            return;
        sinceStart = sinceStart + MediaTime::make(skip, format.rate);
    }
    const int64_t expected = sinceStart.convertScale(outRate).value;
    const int64_t next = nextPosition();
    if (next >= endPosition)
        return;
    const int64_t gap = expected - next;
    const int64_t tolerance = m_atStamp ? 0 : std::llround(outRate * kAlignmentTolerance);
    if (gap > tolerance) {
        pushSilence(gap, endPosition);
    } else if (gap < -tolerance) {
        skip += ceilUnits(MediaTime::make(-gap, outRate), format.rate);
        if (skip >= frames)
            return;
    }
    m_atStamp = false;
    if (!prepareResampler(format))
        return;
    pushConverted(sample, format, skip, endPosition);
    encodeAvailable(false, endPosition);
}

void FfmpegAudioInput::pushSilence(int64_t count, int64_t endPosition) {
    // This may leave zero or less when the track is already full, and then the loop doesn't run.
    count = std::min(count, endPosition - nextPosition());
    std::vector<float> zeros(std::min<int64_t>(std::max<int64_t>(count, 0), kSilenceChunk), 0.0f);
    std::vector<void*> planes(m_settings.numberOfChannels, zeros.data());
    while (count > 0) {
        const int n = static_cast<int>(std::min<int64_t>(count, kSilenceChunk));
        if (av_audio_fifo_write(m_fifo.get(), planes.data(), n) < n) {
            fail(WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM)));
            return;
        }
        count -= n;
        // Encoding after each chunk keeps the FIFO from growing with the gap: ten seconds at 48000
        // Hz pass through in 118 chunks.
        encodeAvailable(false, endPosition);
    }
}

void FfmpegAudioInput::pushConverted(const SampleBuffer& sample, const SourceFormat& format, int64_t skip,
                                     int64_t endPosition) {
    const auto& planes = sample.payload()->planes();
    // encode() has made sure that skip is less than the frame count, so at least one frame is
    // left.
    const int inCount = static_cast<int>(sample.numSamples() - skip);
    const uint8_t* in[kMaxChannels] = {};
    if (format.planar) {
        for (int c = 0; c < format.channels; ++c)
            in[c] = planes[c].data + skip * 4;
    } else {
        in[0] = planes.front().data + skip * format.channels * 4;
    }
    // An upper bound that includes what the resampler still holds from earlier buffers;
    // swr_convert may return fewer.
    const int capacity = swr_get_out_samples(m_resampler.get(), inCount);
    if (capacity < 0) {
        fail(WriterErrors::encoderFailed(m_trackName, capacity));
        return;
    }
    uint8_t* out[kMaxChannels] = {};
    for (int c = 0; c < m_settings.numberOfChannels; ++c) {
        m_scratch[c].resize(std::max(capacity, 1));
        out[c] = reinterpret_cast<uint8_t*>(m_scratch[c].data());
    }
    const int converted = swr_convert(m_resampler.get(), out, capacity, in, inCount);
    if (converted < 0) {
        fail(WriterErrors::encoderFailed(m_trackName, converted));
        return;
    }
    // Sound past the session's end is dropped: with the end at 480000 and 479900 samples placed,
    // 480 converted samples shrink to 100.
    const int keep = static_cast<int>(std::min<int64_t>(converted, endPosition - nextPosition()));
    if (keep > 0 && av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(out), keep) < keep)
        fail(WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM)));
}

void FfmpegAudioInput::encodeAvailable(bool final, int64_t endPosition) {
    const int frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
    const int64_t holdBack = final ? 0 : std::llround(m_settings.sampleRate * kHoldBack);
    while (writing()) {
        int64_t available = av_audio_fifo_size(m_fifo.get());
        if (endPosition != kNoEnd)
            available = std::min(available, endPosition - m_fifoStart);
        int count = frameSize;
        // While recording, a frame leaves only if the full hold-back stays behind it: at 48000 Hz
        // with 1024-sample frames, 12000 + 1024 samples must be there. A frame given to the
        // encoder can't be shortened when the end is set later.
        if (!final && available - holdBack < frameSize)
            return;
        if (final) {
            if (available <= 0)
                break;
            // With 2500 samples left, the frames are 1024, 1024 and 452 long.
            count = static_cast<int>(std::min<int64_t>(available, frameSize));
        }
        ffmpeg::FramePtr frame(av_frame_alloc());
        if (!frame) {
            fail(WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM)));
            return;
        }
        frame->nb_samples = count;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = m_settings.sampleRate;
        int rc = av_channel_layout_copy(&frame->ch_layout, &m_encoder->ch_layout);
        if (rc >= 0)
            rc = av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) {
            fail(WriterErrors::encoderFailed(m_trackName, rc));
            return;
        }
        av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), count);
        frame->pts = m_fifoStart;
        m_fifoStart += count;
        sendFrame(frame.get(), endPosition);
        if (count < frameSize)
            break; // the last, shorter frame: nothing may follow it
    }
    if (final) {
        // What is left lies past the end or belongs to a movie no longer being written. It is
        // counted before the reset empties the FIFO, so nextPosition() keeps its value.
        m_fifoStart += av_audio_fifo_size(m_fifo.get());
        av_audio_fifo_reset(m_fifo.get());
    }
}

// After a normal frame the loop takes out packets until EAGAIN, when the encoder wants more input,
// so the next send isn't refused. A null frame says that no more will come, and the loop then
// collects what the encoder still holds, up to AVERROR_EOF.
void FfmpegAudioInput::sendFrame(AVFrame* frame, int64_t endPosition) {
    int rc = avcodec_send_frame(m_encoder.get(), frame);
    if (rc < 0) {
        fail(WriterErrors::encoderFailed(m_trackName, rc));
        return;
    }
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            fail(WriterErrors::encoderFailed(m_trackName, AVERROR(ENOMEM)));
            return;
        }
        rc = avcodec_receive_packet(m_encoder.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0) {
            fail(WriterErrors::encoderFailed(m_trackName, rc));
            return;
        }
        // A packet that starts at or after the end is left out; the negative times of an encoder's
        // priming pass.
        if (packet->pts < endPosition)
            m_muxer->write(m_stream, *packet);
    }
}

void FfmpegAudioInput::flush(const Timeline& timeline) {
    if (!m_encoder)
        return;
    const int64_t endPosition =
        timeline.end.isValid() ? (timeline.end - timeline.start).convertScale(m_settings.sampleRate).value
                               : kNoEnd;
    // The track lasts as long as the session, even when the sound stopped coming early.
    if (endPosition != kNoEnd && nextPosition() < endPosition)
        pushSilence(endPosition - nextPosition(), endPosition);
    // The order matters: silence completes the track, the FIFO is emptied down to its short last
    // frame, and only then does the null frame end the stream.
    encodeAvailable(true, endPosition);
    if (writing())
        sendFrame(nullptr, endPosition);
}
