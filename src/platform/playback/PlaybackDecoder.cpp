#include "platform/playback/PlaybackDecoder.h"

#include "platform/export/AudioMixer.h"
#include "platform/export/PictureFit.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/ffmpeg/FfmpegLog.h"

#include <QFile>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using namespace ffmpeg;

namespace {
constexpr int kRate = 48000;
// Pictures decoded ahead of the clock; at display size about 3.7 MB each.
constexpr size_t kMaxQueuedFrames = 8;
constexpr int kDecoderThreads = 4;
// Sound decoded ahead; only a movie without pictures waits on it, otherwise the picture queue
// bounds how far decoding runs ahead and the oldest sound is dropped beyond this.
constexpr size_t kMaxQueuedAudioFrames = kRate * 2;
// Playback reads the file in its order, and takes written before their tracks were interleaved
// by time keep a microphone's packets up to about three seconds after the picture they go with:
// within that, a late track is mixed whole rather than cut (three seconds of stereo float per
// track is about 1 MB).
constexpr int64_t kMaxAudioLag = 3 * kRate;
} // namespace

struct PlaybackDecoder::Impl {
    // One decoded sound stream. `nextPosition` is the place of its next output frame on the 48 kHz
    // movie timeline; the minimum value means that no sound has arrived since the last seek.
    struct AudioTrack {
        AVStream* stream = nullptr;
        CodecPtr decoder;
        SwrPtr resampler;
        int64_t nextPosition = std::numeric_limits<int64_t>::min();
        std::vector<float> converted;
    };

    Facts facts;
    InputPtr input;
    AVStream* videoStream = nullptr;
    CodecPtr videoDecoder;
    SwsPtr scaler;
    QSize pictureSize;
    std::vector<AudioTrack> audio;
    std::unique_ptr<AudioMixer> mixer;
    FramePtr frame = makeFrame();
    PacketPtr packet = makePacket();
    std::optional<PlaybackFrame> held; // the last picture before the seek target
    double target = 0;
    std::vector<float> mixed;

    // Shared with the consumers; guarded by `mutex`.
    std::mutex mutex;
    // Only the worker waits on this; consumers signal it after making room, seeking or asking it
    // to quit.
    std::condition_variable wake;
    bool quit = false;
    // Starts out true, so the worker's first pass is an ordinary seek to 0 that sets up the mixer
    // position like any later one.
    bool seekPending = true;
    double seekTarget = 0;
    // Raised by the worker each time it picks up a seek; decoded output carries the value it was
    // made under and is dropped if that no longer matches.
    uint64_t generation = 0;
    std::deque<PlaybackFrame> frames;
    // Interleaved left and right samples, so two floats make one frame.
    std::deque<float> sound;
    bool endReached = false;

    std::thread thread;

    void run();
    void doSeek(double seconds);
    void decodeUntilEnd();
    bool step(); // one packet; false at the end of the file
    void receiveVideo(uint64_t generation);
    void receiveAudio(size_t track, uint64_t generation);
    void onVideoFrame(AVFrame* frame, uint64_t generation);
    void onAudioFrame(AudioTrack& track, int index, AVFrame* frame, uint64_t generation);
    void pushPicture(PlaybackFrame picture, uint64_t generation);
    void pushMixed(uint64_t generation, bool final);
    void drain(uint64_t generation);
};

// Fails with a null result when the file cannot be opened, or when it has neither a decodable
// picture nor a sound stream. A single stream that cannot be decoded is left out and the rest
// still plays.
std::unique_ptr<PlaybackDecoder> PlaybackDecoder::open(const QString& path, bool decodeAudio,
                                                       QSize maxPicture, QString* error) {
    quietLogs();
    auto impl = std::make_unique<Impl>();
    int code = 0;
    impl->input = openInput(path, &code);
    if (!impl->input) {
        if (error)
            *error = QStringLiteral("Could not open \u201C%1\u201D: %2").arg(path, errorText(code));
        return nullptr;
    }
    AVFormatContext* input = impl->input.get();
    // FFmpeg counts in microseconds here: 12500000 becomes 12.5 seconds. An unknown duration
    // leaves the default in place.
    if (input->duration != AV_NOPTS_VALUE)
        impl->facts.duration = std::max(0.0, input->duration / double(AV_TIME_BASE));
    int videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        AVStream* stream = input->streams[videoIndex];
        // FFmpeg's own choice is a thread per core, each with its frame buffers, in every
        // open review window; a picture scaled for the window decodes in real time on a few.
        int ignored = 0;
        impl->videoDecoder = openDecoder(stream, kDecoderThreads, &ignored);
        if (impl->videoDecoder) {
            impl->videoStream = stream;
            impl->facts.hasVideo = true;
            impl->facts.videoSize = QSize(stream->codecpar->width, stream->codecpar->height);
            impl->pictureSize = fitWithin(impl->facts.videoSize, maxPicture);
        }
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Counted before any decoder is tried, so the fact covers tracks that are not decoded,
        // also when `decodeAudio` is false.
        ++impl->facts.audioTracks;
        if (!decodeAudio)
            continue;
        Impl::AudioTrack track;
        track.stream = stream;
        track.decoder = openAudioDecoder(stream);
        if (!track.decoder)
            continue;
        track.resampler = stereoFloatResampler(track.decoder.get(), kRate);
        if (!track.resampler)
            continue;
        impl->audio.push_back(std::move(track));
    }
    if (!impl->facts.hasVideo && impl->facts.audioTracks == 0) {
        if (error)
            *error = QStringLiteral("\u201C%1\u201D has no picture and no sound.").arg(path);
        return nullptr;
    }
    if (!impl->audio.empty())
        impl->mixer = std::make_unique<AudioMixer>(int(impl->audio.size()), kMaxAudioLag);
    // Started last, because the worker uses the fields above without a lock. The raw pointer stays
    // good when the unique_ptr is moved, as the Impl itself does not move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<PlaybackDecoder>(new PlaybackDecoder(std::move(impl)));
}

PlaybackDecoder::PlaybackDecoder(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

// Sets the flag under the lock so the worker cannot miss it between testing its condition and
// going to sleep. The join must finish before the Impl is destroyed, since the worker still uses
// it; a packet being decoded is completed first.
PlaybackDecoder::~PlaybackDecoder() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->quit = true;
    }
    m_impl->wake.notify_all();
    m_impl->thread.join();
}

// Needs no lock: the facts are complete before the worker starts and are not written afterwards.
const PlaybackDecoder::Facts& PlaybackDecoder::facts() const {
    return m_impl->facts;
}

// Only records the request and returns; the worker does the seeking. Several calls before it wakes
// collapse into the last target, and negative times become 0.
void PlaybackDecoder::seek(double seconds) {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->seekPending = true;
        m_impl->seekTarget = std::max(0.0, seconds);
        m_impl->frames.clear();
        m_impl->sound.clear();
        m_impl->endReached = false;
    }
    m_impl->wake.notify_all();
}

std::optional<PlaybackFrame> PlaybackDecoder::takeFrameUpTo(double now) {
    std::optional<PlaybackFrame> result;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->seekPending)
            return result;
        // Skips pictures that are already outdated: with 0.00, 0.04 and 0.08 queued and `now` at
        // 0.05, 0.04 is returned, 0.00 is dropped and 0.08 stays.
        while (!m_impl->frames.empty() && m_impl->frames.front().time <= now) {
            result = std::move(m_impl->frames.front());
            m_impl->frames.pop_front();
        }
    }
    if (result)
        m_impl->wake.notify_all();
    return result;
}

// Takes the oldest picture whatever its time, so no picture is skipped as in takeFrameUpTo().
std::optional<PlaybackFrame> PlaybackDecoder::takeNextFrame() {
    std::optional<PlaybackFrame> result;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->seekPending || m_impl->frames.empty())
            return result;
        result = std::move(m_impl->frames.front());
        m_impl->frames.pop_front();
    }
    m_impl->wake.notify_all();
    return result;
}

int64_t PlaybackDecoder::readAudio(float* out, int64_t frames) {
    int64_t count = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->seekPending)
            return 0;
        std::deque<float>& sound = m_impl->sound;
        // May be less than asked for: 1000 queued floats are 500 frames, so a request for 1024
        // returns 500.
        count = std::min<int64_t>(frames, int64_t(sound.size() / 2));
        std::copy(sound.begin(), sound.begin() + count * 2, out);
        sound.erase(sound.begin(), sound.begin() + count * 2);
    }
    if (count > 0)
        m_impl->wake.notify_all();
    return count;
}

// Looks at pictures alone; sound may still be queued when this turns true. A pending seek makes it
// false, because new pictures may follow.
bool PlaybackDecoder::finished() const {
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->seekPending && m_impl->endReached && m_impl->frames.empty();
}

void PlaybackDecoder::Impl::run() {
    while (true) {
        uint64_t current = 0;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] {
                bool audioFull = sound.size() / 2 >= kMaxQueuedAudioFrames;
                // With pictures, only their queue holds decoding back; waiting on sound as well
                // could stall a movie whose sound nobody reads. With neither pictures nor decoded
                // sound this counts as full, and the worker sleeps until a seek or quit.
                bool full = videoStream ? frames.size() >= kMaxQueuedFrames : (audio.empty() || audioFull);
                return quit || seekPending || (!endReached && !full);
            });
            if (quit)
                return;
            if (seekPending) {
                seekPending = false;
                target = seekTarget;
                current = ++generation;
                // Seeking reads the file and may be slow, so it runs without the lock and
                // consumers are not held up.
                lock.unlock();
                doSeek(target);
                continue;
            }
            current = generation;
        }
        // Once drain() has set `endReached`, the wait above blocks until a seek or quit.
        if (!step())
            drain(current);
    }
}

// Moves the file position and clears whatever the decoders and the mixer remember from the old
// one, so that decoding can resume at the target.
void PlaybackDecoder::Impl::doSeek(double seconds) {
    double containerStart =
        input->start_time != AV_NOPTS_VALUE ? input->start_time / double(AV_TIME_BASE) : 0;
    // Stream -1 means the time is in AV_TIME_BASE units, and it includes the container's start:
    // target 2 s with a start of 1.5 s asks for 3500000. The backward flag lands at or before the
    // target, so onVideoFrame() has to deal with earlier pictures.
    av_seek_frame(input.get(), -1, std::llround((seconds + containerStart) * AV_TIME_BASE),
                  AVSEEK_FLAG_BACKWARD);
    if (videoDecoder)
        avcodec_flush_buffers(videoDecoder.get());
    for (AudioTrack& track : audio) {
        avcodec_flush_buffers(track.decoder.get());
        track.nextPosition = std::numeric_limits<int64_t>::min();
    }
    // The mixer counts in output frames, so 2.5 s becomes 120000.
    if (mixer)
        mixer->reset(std::llround(seconds * kRate));
    held.reset();
}

bool PlaybackDecoder::Impl::step() {
    int code = av_read_frame(input.get(), packet.get());
    // A read error is treated like the end of the file.
    if (code < 0)
        return false;
    uint64_t current;
    {
        std::lock_guard lock(mutex);
        current = generation;
    }
    if (videoStream && packet->stream_index == videoStream->index) {
        if (avcodec_send_packet(videoDecoder.get(), packet.get()) >= 0)
            receiveVideo(current);
    } else {
        for (size_t i = 0; i < audio.size(); ++i) {
            if (packet->stream_index != audio[i].stream->index)
                continue;
            if (avcodec_send_packet(audio[i].decoder.get(), packet.get()) >= 0)
                receiveAudio(i, current);
        }
        // Runs for every packet that is not of the video stream, and hands on whatever the mixer
        // has ready.
        pushMixed(current, false);
    }
    av_packet_unref(packet.get());
    return true;
}

// Gets the last pictures and sound out of the decoders after the final packet, then marks the end.
void PlaybackDecoder::Impl::drain(uint64_t current) {
    if (videoDecoder) {
        avcodec_send_packet(videoDecoder.get(), nullptr);
        receiveVideo(current);
        // The null packet put the decoder into draining, where it takes no new packets until
        // flushed; a later seek needs it usable again.
        avcodec_flush_buffers(videoDecoder.get());
        if (held) { // the target lies after the last picture: that picture stays on screen
            held->time = target;
            pushPicture(std::move(*held), current);
            held.reset();
        }
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        avcodec_send_packet(audio[i].decoder.get(), nullptr);
        receiveAudio(i, current);
        avcodec_flush_buffers(audio[i].decoder.get());
        // Tells the mixer that nothing more comes from this track before the last read below.
        mixer->finish(int(i));
    }
    pushMixed(current, true);
    std::lock_guard lock(mutex);
    // A seek that arrived during draining must not find the end marked, or the worker would look
    // finished at the new place.
    if (current == generation && !seekPending)
        endReached = true;
}

void PlaybackDecoder::Impl::receiveVideo(uint64_t current) {
    receiveFrames(videoDecoder.get(), frame.get(), [&](AVFrame* decoded) {
        onVideoFrame(decoded, current);
        return true;
    });
}

void PlaybackDecoder::Impl::receiveAudio(size_t track, uint64_t current) {
    receiveFrames(audio[track].decoder.get(), frame.get(), [&](AVFrame* decoded) {
        onAudioFrame(audio[track], int(track), decoded, current);
        return true;
    });
}

void PlaybackDecoder::Impl::onVideoFrame(AVFrame* decoded, uint64_t current) {
    int64_t pts = framePts(*decoded);
    // A picture without a timestamp is treated as lying exactly at the target.
    double time = pts != AV_NOPTS_VALUE ? movieSeconds(input.get(), videoStream, pts) : target;
    constexpr double kTolerance = 1e-6;
    bool beforeTarget = time < target - kTolerance;
    // The picture showing at the target usually starts before it. With target 2.00 and pictures at
    // 1.96 and 2.04, 1.96 is held, then queued as 2.00, followed by 2.04. A picture at 2.00 itself
    // replaces the held one.
    if (!beforeTarget && held) {
        if (time > target + kTolerance) {
            held->time = target;
            pushPicture(std::move(*held), current);
        }
        held.reset();
    }
    // sws_getCachedContext either reuses the old context or frees it and makes a new one, so
    // ownership is released to it and its result taken back. This also covers a picture size or
    // format that changes mid-stream.
    scaler.reset(sws_getCachedContext(
        scaler.release(), decoded->width, decoded->height, AVPixelFormat(decoded->format),
        pictureSize.width(), pictureSize.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return;
    QImage image(pictureSize, QImage::Format_RGB32); // BGRA in memory, alpha set opaque
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.get(), decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
    PlaybackFrame picture{time, std::move(image)};
    if (beforeTarget)
        held = std::move(picture);
    else
        pushPicture(std::move(picture), current);
}

void PlaybackDecoder::Impl::pushPicture(PlaybackFrame picture, uint64_t current) {
    std::unique_lock lock(mutex);
    // The queue bound is checked before each packet; a packet that yields several pictures
    // may go past it by a few.
    if (current == generation && !seekPending && !quit)
        frames.push_back(std::move(picture));
}

// Only the first frame after a seek is placed by its timestamp; later ones follow on by the number
// of frames produced, so rounding cannot open small gaps. A start at 1.5 s gives 72000, and 1024
// frames later the position is 73024.
void PlaybackDecoder::Impl::onAudioFrame(AudioTrack& track, int index, AVFrame* decoded, uint64_t) {
    int64_t pts = framePts(*decoded);
    if (track.nextPosition == std::numeric_limits<int64_t>::min()) {
        double time = pts != AV_NOPTS_VALUE ? movieSeconds(input.get(), track.stream, pts) : target;
        track.nextPosition = std::llround(time * kRate);
    }
    int produced = resampleStereo(track.resampler.get(), *decoded, track.converted);
    if (produced > 0) {
        mixer->add(index, track.nextPosition, track.converted.data(), produced);
        track.nextPosition += produced;
    }
}

// Reads from the mixer before taking the lock, so consumers wait only for the copy. Sound made
// stale by a seek is read and thrown away.
void PlaybackDecoder::Impl::pushMixed(uint64_t current, bool) {
    if (!mixer)
        return;
    int64_t ready = mixer->readable();
    if (ready <= 0)
        return;
    mixed.resize(size_t(ready) * 2);
    int64_t count = mixer->read(mixed.data(), ready);
    std::lock_guard lock(mutex);
    if (current != generation || seekPending || quit)
        return;
    sound.insert(sound.end(), mixed.begin(), mixed.begin() + count * 2);
    size_t limit = kMaxQueuedAudioFrames * 2;
    // The limit is 192000 floats, or two seconds. Both sizes are even, so whole frames are removed
    // and left and right stay in step.
    if (sound.size() > limit) // nobody plays it (or far behind): keep the newest
        sound.erase(sound.begin(), sound.begin() + std::ptrdiff_t(sound.size() - limit));
}
