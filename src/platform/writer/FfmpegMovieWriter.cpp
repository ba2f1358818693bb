#include "platform/writer/FfmpegMovieWriter.h"

#include "platform/writer/FfmpegAudioInput.h"
#include "platform/writer/FfmpegVideoInput.h"
#include "platform/writer/MovieMuxer.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/VideoEncoderChooser.h"
#include "platform/writer/WriterErrors.h"
#include "platform/writer/WriterState.h"
#include "platform/writer/WritersInFlight.h"

#include <algorithm>

#include <pthread.h>

FfmpegMovieWriter::FfmpegMovieWriter(QString path, MovieFileType type, std::shared_ptr<TakeMarkers> markers,
                                     std::shared_ptr<VideoEncoderChooser> chooser)
    : m_path(std::move(path))
    , m_type(type)
    , m_state(std::make_shared<WriterState>())
    , m_markers(std::move(markers))
    , m_chooser(chooser ? std::move(chooser) : std::make_shared<VideoEncoderChooser>()) {}

FfmpegMovieWriter::~FfmpegMovieWriter() {
    // The list was given a bare pointer to this writer, so it is taken off before the teardown
    // starts.
    WritersInFlight::remove(this);
    // Called before the lock is taken, because it locks m_mutex itself and the mutex isn't
    // recursive.
    stopEverything();
    std::lock_guard lock(m_mutex);
    if (m_finisher.joinable()) {
        // The last owner may let go of the writer inside its own completion, on the finishing
        // thread; that thread touches nothing of the writer after the completion returns.
        if (m_finisher.get_id() == std::this_thread::get_id())
            m_finisher.detach();
        else
            m_finisher.join();
    }
}

std::shared_ptr<WriterInput> FfmpegMovieWriter::makeVideoInput(const VideoEncoderSettings& settings) {
    return std::make_shared<FfmpegVideoInput>(settings, m_state, this, m_chooser);
}

std::shared_ptr<WriterInput> FfmpegMovieWriter::makeAudioInput(const AudioEncoderSettings& settings) {
    const QString name =
        settings.numberOfChannels == 1 ? QStringLiteral("microphone audio") : QStringLiteral("system audio");
    return std::make_shared<FfmpegAudioInput>(settings, m_state, this, name);
}

bool FfmpegMovieWriter::canAddInput(const WriterInput& input) const {
    std::lock_guard lock(m_mutex);
    return canAddLocked(input);
}

// The caller holds m_mutex. Only inputs made by this very writer pass, and only before
// startWriting(); the cast checked here is what lets addInput() use a static one.
bool FfmpegMovieWriter::canAddLocked(const WriterInput& input) const {
    const auto* ours = dynamic_cast<const FfmpegWriterInput*>(&input);
    if (!ours || ours->owner() != this || m_started || m_state->status() != WriterStatus::Unknown)
        return false;
    for (const auto& added : m_inputs) {
        if (added.get() == ours)
            return false;
        // One video track per movie.
        if (added->mediaType() == MediaType::Video && ours->mediaType() == MediaType::Video)
            return false;
    }
    return !ours->unsupportedReason().has_value();
}

void FfmpegMovieWriter::addInput(std::shared_ptr<WriterInput> input) {
    std::lock_guard lock(m_mutex);
    // An input that can't be added is dropped without a word, so callers learn of it only from
    // canAddInput().
    if (!input || !canAddLocked(*input))
        return;
    m_inputs.push_back(std::static_pointer_cast<FfmpegWriterInput>(std::move(input)));
}

bool FfmpegMovieWriter::startWriting() {
    std::lock_guard lock(m_mutex);
    // A second call starts nothing and only tells whether the movie is being written, so a failed
    // start can't be repeated.
    if (m_started)
        return m_state->isWriting();
    m_started = true;
    // Letting go of the muxer means that a later finishWriting() gets a null one and has nothing
    // to salvage.
    const auto failWith = [&](const Error& error) {
        m_state->fail(error);
        m_muxer.reset();
        return false;
    };
    if (m_inputs.empty())
        return failWith(WriterErrors::other(QStringLiteral("The movie has no tracks to write.")));

    m_muxer = std::make_shared<MovieMuxer>(m_path, m_type, m_state, m_markers);
    // The muxer is prepared before the inputs open, as they ask it about global headers and add
    // their streams to it, and is opened after them, when the set of streams is complete.
    if (std::optional<Error> failure = m_muxer->prepare())
        return failWith(*failure);
    // The video track first, so players pick it as the movie's main track.
    std::stable_sort(m_inputs.begin(), m_inputs.end(), [](const auto& a, const auto& b) {
        return a->mediaType() == MediaType::Video && b->mediaType() != MediaType::Video;
    });
    for (const auto& input : m_inputs) {
        if (std::optional<Error> failure = input->open(m_muxer))
            return failWith(*failure);
    }
    if (std::optional<Error> failure = m_muxer->open())
        return failWith(*failure);
    // cancelWriting() changes the state without taking m_mutex, so it can get in while the files
    // and encoders open; the state is then no longer Unknown and the start fails.
    if (!m_state->transition(WriterStatus::Unknown, WriterStatus::Writing))
        return failWith(WriterErrors::other(QStringLiteral("The recording was stopped while it started.")));
    for (const auto& input : m_inputs)
        input->startEncoding();
    WritersInFlight::add(this);
    return true;
}

WriterStatus FfmpegMovieWriter::status() const {
    return m_state->status();
}

std::optional<Error> FfmpegMovieWriter::error() const {
    return m_state->error();
}

void FfmpegMovieWriter::startSession(MediaTime sourceTime) {
    std::lock_guard lock(m_mutex);
    if (!sourceTime.isValid())
        return;
    for (const auto& input : m_inputs)
        input->setSessionStart(sourceTime);
}

void FfmpegMovieWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(m_mutex);
    if (!sourceTime.isValid())
        return;
    for (const auto& input : m_inputs)
        input->setSessionEnd(sourceTime);
}

void FfmpegMovieWriter::finishWriting(std::function<void()> completion) {
    std::lock_guard lock(m_mutex);
    // The new thread takes over the old one and joins it before its own completion, so m_finisher
    // stands for the whole chain and the destructor has one thread to wait for. After
    // finishForExit() there is no old thread, and the completion runs at once.
    if (m_finishing) {
        // Finishing twice: the second completion follows the first.
        std::thread previous = std::move(m_finisher);
        m_finisher =
            std::thread([previous = std::move(previous), completion = std::move(completion)]() mutable {
                if (previous.joinable())
                    previous.join();
                if (completion)
                    completion();
            });
        return;
    }
    m_finishing = true;
    // The thread holds copies of the shared pointers and not the writer itself, so it can outlive
    // the writer when the completion releases it.
    m_finisher = std::thread(
        [inputs = m_inputs, muxer = m_muxer, state = m_state, completion = std::move(completion)] {
            pthread_setname_np(pthread_self(), "lumora.finish");
            // Each input must have handed over its last packets before the muxer finishes the
            // file.
            for (const auto& input : inputs)
                input->finishAndJoin();
            if (state->isWriting() && muxer) {
                if (std::optional<Error> failure = muxer->finish())
                    state->fail(*failure);
                else
                    state->transition(WriterStatus::Writing, WriterStatus::Completed);
            } else {
                // A take that failed (a full disk) keeps what reached the file, and becomes a
                // standard movie when there is still room for its index.
                if (muxer)
                    muxer->salvage();
                state->fail(WriterErrors::other(QStringLiteral("The recording was not being written.")));
            }
            // Nothing of the writer is touched from here on: the completion may release it.
            if (completion)
                completion();
        });
}

// The status may be either of the two, and a transition applies only from the one it names, so a
// completed movie stays completed.
void FfmpegMovieWriter::cancelWriting() {
    m_state->transition(WriterStatus::Unknown, WriterStatus::Cancelled);
    m_state->transition(WriterStatus::Writing, WriterStatus::Cancelled);
    stopEverything();
}

std::optional<WrittenFile> FfmpegMovieWriter::writtenFile() const {
    std::lock_guard lock(m_mutex);
    if (!m_muxer || !m_finishing || m_state->isWriting())
        return std::nullopt;
    return WrittenFile{m_muxer->location(), m_muxer->standard()};
}

void FfmpegMovieWriter::finishForExit() {
    std::vector<std::shared_ptr<FfmpegWriterInput>> inputs;
    std::shared_ptr<MovieMuxer> muxer;
    {
        std::lock_guard lock(m_mutex);
        // Claimed under the lock, so a later finishWriting() won't finish the file a second time.
        // If a finish has already begun, muxer stays null and the branch below waits for it.
        if (!m_finishing) {
            m_finishing = true;
            inputs = m_inputs;
            muxer = m_muxer;
        }
    }
    if (!muxer) {
        // A stop was still finishing the take (the display's loss also ends the capture); the
        // user never gets to see its review, so it is listed again for the next launch to tell.
        const bool underWay = m_state->isWriting();
        // Read before the wait, underWay keeps a movie that had already ended from being marked
        // again; one that completes within the wait is marked.
        m_state->waitWhileWriting(kExitFinishWait);
        if (underWay && m_markers && m_type == MovieFileType::QuickTimeMovie &&
            m_state->status() == WriterStatus::Completed)
            m_markers->markFinished(m_path);
        return;
    }
    for (const auto& input : inputs)
        input->drainAndJoin();
    // Checked after the inputs are drained, since an encoder can still fail while it empties.
    if (!m_state->isWriting()) {
        muxer->salvage();
        return;
    }
    if (std::optional<Error> failure = muxer->finish(MovieMuxer::Ending::ProcessExit))
        m_state->fail(*failure);
    else
        m_state->transition(WriterStatus::Writing, WriterStatus::Completed);
}

void FfmpegMovieWriter::stopEverything() {
    std::vector<std::shared_ptr<FfmpegWriterInput>> inputs;
    std::shared_ptr<MovieMuxer> muxer;
    {
        std::lock_guard lock(m_mutex);
        inputs = m_inputs;
        muxer = m_muxer;
    }
    for (const auto& input : inputs)
        input->cancelAndJoin();
    // A completed file is left alone, so destroying the writer after a good finish doesn't abandon
    // the movie.
    if (muxer && m_state->status() != WriterStatus::Completed)
        muxer->abandon();
}
