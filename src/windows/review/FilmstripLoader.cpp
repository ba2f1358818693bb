/*
 * Seeks a private decoder to the middle of each of several equal slices of a movie and emits the
 * picture found there. load() opens the decoder and hands over to next(), which seeks and starts
 * the timer; poll() collects the frame, then calls next() for the following slice. One request is
 * outstanding at a time, and m_index says which slice it belongs to.
 */
#include "windows/review/FilmstripLoader.h"

#include "platform/playback/PlaybackDecoder.h"

namespace {
constexpr int kPollMs = 5;
}

FilmstripLoader::FilmstripLoader(QObject* parent) : QObject(parent) {
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FilmstripLoader::poll);
}

FilmstripLoader::~FilmstripLoader() = default;

void FilmstripLoader::load(const QString& path, double duration, int count, QSize pictureSize) {
    m_poll.stop();
    m_decoder = PlaybackDecoder::open(path, false, pictureSize, nullptr);
    if (!m_decoder || !m_decoder->facts().hasVideo || duration <= 0 || count <= 0) {
        m_decoder.reset();
        return;
    }
    m_duration = duration;
    m_count = count;
    m_index = 0;
    next();
}

void FilmstripLoader::next() {
    if (m_index >= m_count) {
        m_poll.stop();
        m_decoder.reset(); // done: the decoder's thread and memory go
        return;
    }
    // The middle of each slice stands for it.
    m_decoder->seek(m_duration * (m_index + 0.5) / m_count);
    m_poll.start();
}

void FilmstripLoader::poll() {
    if (!m_decoder)
        return;
    std::optional<PlaybackFrame> frame = m_decoder->takeNextFrame();
    if (!frame) {
        if (m_decoder->finished()) { // nothing at that time: skip the slice
            ++m_index;
            next();
        }
        return;
    }
    emit pictureReady(m_index, frame->image);
    ++m_index;
    next();
}
