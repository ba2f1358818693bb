/*
 * Fans captured samples out to registered outputs, each as a block on that output's own serial
 * queue. Screen frames pass a room check before delivery, while audio comes from sources started
 * here and passes through a route first. Two flags gate the flow: one opens audio forwarding, the
 * other sits in a small state shared with the queued blocks, so a block that runs late finds it
 * closed and skips its output. Outputs have to be added before the start, and the start has to
 * precede the audio.
 */
#include "capture/api/StreamDelivery.h"

#include "platform/base/SerialQueue.h"

#include <algorithm>
#include <set>

// The depth is raised to at least 1: with 0, the room check would compare 0 < 0 and refuse every
// frame.
StreamDelivery::StreamDelivery(CaptureStream& stream, int screenQueueDepth, AudioSourceFactory* audio)
    : m_shared(std::make_shared<Shared>())
    , m_screenQueueDepth(std::max(1, screenQueueDepth))
    , m_audio(audio) {
    m_shared->stream = &stream;
}

StreamDelivery::~StreamDelivery() {
    stopAudio();
    m_shared->open = false;
}

// Receiver and queue are kept as plain pointers, not owned. Duplicates are not filtered: a
// receiver added twice for one type gets each sample twice.
std::optional<Error> StreamDelivery::addOutput(StreamOutput* output, StreamOutputType type,
                                               SerialQueue* queue) {
    if (!output || !queue)
        return Error::lumora(QStringLiteral("A stream output needs a receiver and a queue."));
    if (m_started)
        return Error::lumora(QStringLiteral("Outputs can only be added before the capture starts."));
    if (type != StreamOutputType::Screen && !m_audio)
        return Error::lumora(QStringLiteral("This capture service has no sound server support, so it can't "
                                            "capture audio."));
    m_outputs.push_back(Output{output, type, queue});
    return std::nullopt;
}

bool StreamDelivery::has(StreamOutputType type) const {
    return std::any_of(m_outputs.begin(), m_outputs.end(),
                       [type](const Output& o) { return o.type == type; });
}

// From here addOutput() refuses, so capture threads can walk m_outputs without a lock.
void StreamDelivery::start() {
    m_started = true;
}

bool StreamDelivery::takeScreenFrame() {
    // A frame refused after the stop is not counted as a drop.
    if (!m_shared->open)
        return false;
    // With a depth of 3, a frame is taken while 2 blocks are in flight; at 3 it is refused and
    // counted.
    if (m_shared->framesInFlight.load() < m_screenQueueDepth)
        return true;
    countDropped(StreamOutputType::Screen);
    return false;
}

void StreamDelivery::deliverScreen(const SampleBufferRef& sample) {
    if (!m_started || !m_shared->open || !sample)
        return;
    for (const Output& o : m_outputs) {
        if (o.type != StreamOutputType::Screen)
            continue;
        // Counted per output, so a frame going to two screen outputs adds 2. Raised before
        // queueing, since the block may run and lower it at once.
        ++m_shared->framesInFlight;
        o.queue->async([shared = m_shared, output = o.output, sample] {
            if (shared->open)
                output->streamDidOutputSampleBuffer(*shared->stream, sample, StreamOutputType::Screen);
            // Lowered even when the output was skipped, so every queued block gives its place
            // back.
            --shared->framesInFlight;
        });
    }
}

void StreamDelivery::deliverAudio(const SampleBufferRef& sample, StreamOutputType type) {
    if (!m_audioOpen || !m_shared->open || !sample)
        return;
    for (const Output& o : m_outputs) {
        if (o.type != type)
            continue;
        o.queue->async([shared = m_shared, output = o.output, sample, type] {
            if (shared->open)
                output->streamDidOutputSampleBuffer(*shared->stream, sample, type);
        });
    }
}

std::optional<Error> StreamDelivery::startAudio(const StreamConfiguration& config, AudioRoute route,
                                                AudioSource::ErrorHandler onError) {
    if (!route)
        route = [this](const SampleBufferRef& sample, StreamOutputType type) { deliverAudio(sample, type); };
    for (StreamOutputType type : {StreamOutputType::Audio, StreamOutputType::Microphone}) {
        if (!has(type))
            continue;
        if (std::optional<Error> failed = startAudioSource(type, config, route, onError)) {
            stopAudio();
            return failed;
        }
    }
    // Copies the started flag, so without a prior start() the audio stays closed. Buffers from
    // sources already running before this line are ignored by deliverAudio() and not counted as
    // drops.
    m_audioOpen = m_started.load();
    return std::nullopt;
}

std::optional<Error> StreamDelivery::startAudioSource(StreamOutputType type,
                                                      const StreamConfiguration& config,
                                                      const AudioRoute& route,
                                                      const AudioSource::ErrorHandler& onError) {
    // m_audio is not null here: addOutput() refuses audio outputs without it, and startAudio()
    // asks only for types that have an output.
    std::unique_ptr<AudioSource> source =
        type == StreamOutputType::Audio
            ? m_audio->makeSystemAudioSource(config.sampleRate, config.channelCount)
            : m_audio->makeMicrophoneSource(config.microphoneCaptureDeviceID);
    if (!source)
        return Error::lumora(type == StreamOutputType::Audio
                                 ? QStringLiteral("Can't capture the system audio.")
                                 : QStringLiteral("Can't capture the microphone."));
    std::optional<Error> failed =
        source->start([route, type](const SampleBufferRef& sample) { route(sample, type); }, onError);
    std::lock_guard lock(m_sourcesMutex);
    m_sources.push_back(std::move(source)); // stopped with the others even when it failed to start
    return failed;
}

void StreamDelivery::stopAudio() {
    // Closed first, so buffers arriving while the sources wind down are ignored. The sources stay
    // listed, so a later call, such as the destructor's, stops them again.
    m_audioOpen = false;
    std::lock_guard lock(m_sourcesMutex);
    for (const auto& source : m_sources)
        source->stop();
}

void StreamDelivery::countDropped(StreamOutputType type) {
    switch (type) {
    case StreamOutputType::Screen:
        ++m_droppedVideo;
        break;
    case StreamOutputType::Microphone:
        ++m_droppedMicrophone;
        break;
    case StreamOutputType::Audio:
        ++m_droppedSystemAudio;
        break;
    }
}

void StreamDelivery::stop() {
    stopAudio();
    if (!m_shared->open)
        return;
    // A set, so a queue shared by several outputs is waited for once.
    std::set<SerialQueue*> queues;
    for (const Output& o : m_outputs)
        queues.insert(o.queue);
    // An empty synchronous block on a serial queue returns only after those queued before it. The
    // caller's own queue is left out, as waiting on it from within would deadlock.
    for (SerialQueue* queue : queues)
        if (!queue->isCurrent())
            queue->sync([] {});
    // Closed only after the wait; earlier, the blocks being waited for would skip their outputs.
    m_shared->open = false;
}

// The three counters are read one after another, so during capture the result may mix slightly
// different moments.
TrackDrops StreamDelivery::dropped() const {
    return TrackDrops{m_droppedVideo.load(), m_droppedMicrophone.load(), m_droppedSystemAudio.load()};
}

int StreamDelivery::screenFramesInFlight() const {
    return m_shared->framesInFlight.load();
}
