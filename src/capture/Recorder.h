#pragma once

#include "capture/DiskSpaceWatch.h"
#include "capture/QualityPreset.h"
#include "capture/RecorderClock.h"
#include "capture/RecordingEngine.h"
#include "capture/RecordingOptions.h"
#include "capture/StartTiming.h"
#include "capture/api/CaptureService.h"
#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"
#include "platform/base/FreeSpace.h"
#include "platform/base/SerialQueue.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Records one display (and optionally the microphone and the system's audio) into one movie
// file, with pauses cut out of the file's timeline.
//
// Threads. Fields marked [q] belong to the writer queue "lumora.writer": every captured sample
// arrives there, and only blocks running there touch them. Fields marked [caller] belong to the
// thread that drives the recorder (the main thread in the application): the asynchronous
// operations do their caller-side steps on the calling thread and only the waiting part on the
// control queue, so nothing else writes them. `state` is also read by the controller while an
// operation waits, hence atomic. Fields marked [control] belong to the control queue
// "lumora.recorder": a prepared take waits there for its start or its cancel, so the two are
// carried out in the order they were asked, after the preparation, whatever its speed.
class Recorder final : public RecordingEngine, public StreamOutput, public StreamDelegate {
public:
    using State = RecordingEngine::State;

    // The microphone level reported while the microphone's stream is open but has sent no sound
    // for longer than kMicSilenceLimit: the meter says so rather than showing a quiet voice. A
    // source that hands its sound over in blocks of two seconds is silent that long between
    // them, and a little longer now and then.
    static constexpr float kNoMicSound = -1.0f;
    static constexpr std::chrono::milliseconds kMicSilenceLimit{3000};
    // How long a preparation waits for the first sound of each source (see waitForFirstSound).
    static constexpr std::chrono::milliseconds kFirstSoundWait{2000};
    // How long a stop waits for the sound of its last moments: a source that hands its sound
    // over in blocks of up to two seconds delivers them that much later.
    static constexpr std::chrono::milliseconds kLastSoundWait{2200};

    struct Services {
        std::shared_ptr<CaptureService> capture;
        std::shared_ptr<MovieWriterFactory> writers;
        std::shared_ptr<RecorderClock> clock; // the system clock when null
        // Moves a finished take that is thrown away (restart, discard) where the user can still
        // get it back; false when it could not. Empty: the take is deleted.
        std::function<bool(const QString& file)> moveToTrash;
        // The recordings folder's room: a start needs a short take at the take's bit rate plus a
        // reserve, and a take is stopped while the reserve is still there. Unchecked when null.
        std::shared_ptr<FreeSpace> space;
        std::chrono::milliseconds spaceCheckInterval{1000};
        // How long preparing waits for each sound source's first buffer, and a stop for the
        // sound of its last moments (see waitForFirstSound, waitForLastSound).
        std::chrono::milliseconds firstSoundWait = kFirstSoundWait;
        std::chrono::milliseconds lastSoundWait = kLastSoundWait;
    };

    // Takes shorter than this are deleted when thrown away: nothing worth getting back.
    static constexpr double kShortestTrashedTake = 1.0;
    // Seconds of recording a start needs room for besides the reserve: enough for a quick demo.
    static constexpr double kShortestTakeWithRoom = 10;
    // Below this many seconds of room the start says roughly how long fits.
    static constexpr double kLittleRoom = 10 * 60;

    // The room a take needs on the disk, from its bit rate (video and every audio track).
    struct DiskBudget {
        double bytesPerSecond = 0;
        // Enough to finish the take cleanly when it is stopped for lack of room: the last
        // fragments, the index, and the seconds until the next look at the disk.
        uint64_t reserve() const;
        uint64_t toStart() const; // a short take and the reserve
        // About how many seconds fit in `available` bytes before the take is stopped, when that
        // is under kLittleRoom.
        std::optional<double> roomSeconds(uint64_t available) const;
    };
    static DiskBudget diskBudget(const RecordingOptions& options, const VideoEncoderSettings& video);

    explicit Recorder(Services services);
    ~Recorder() override;

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Asynchronous forms for the main thread: the work runs off it, the completion runs on it.
    void prepare(const RecordingOptions& options, const QString& destination,
                 std::function<void(PrepareOutcome)> completion) override;
    void start(std::function<void(std::optional<Error>)> completion) override;
    void stop(std::function<void(std::optional<QString>)> completion) override;
    void cancel(std::function<void()> completion) override;

    // Blocking forms for a thread that may wait (tools, tests). Same behaviour.
    [[nodiscard]] PrepareOutcome prepareAndWait(const RecordingOptions& options, const QString& destination);
    [[nodiscard]] std::optional<Error> startAndWait();
    // Both steps at once, for a take without a countdown.
    [[nodiscard]] std::optional<Error> startAndWait(const RecordingOptions& options, const QString& destination);
    std::optional<QString> stopAndWait();
    void cancelAndWait();

    // The moments of the last take's start, on the host clock.
    StartTiming startTiming() const;

    void pause() override;
    void resume() override;
    // Seconds of recording shown to the user: stands still while paused, 0 while idle.
    double elapsed() const override;
    State state() const override { return m_state.load(); }
    DropCounts lastDrops() const override { return m_lastDrops; }
    TakeOutcome lastTake() const override { return m_lastTake; }
    void setCallbacks(std::function<void(const Error&)> unexpectedStop,
                      std::function<void(float)> micLevel) override {
        onUnexpectedStop = std::move(unexpectedStop);
        onMicLevel = std::move(micLevel);
    }
    // The file of the last successful start.
    const std::optional<QString>& fileURL() const { return m_fileURL; }

    // Set once before the first recording; always invoked on the main thread.
    std::function<void(const Error&)> onUnexpectedStop;
    std::function<void(float)> onMicLevel; // 0...1, or kNoMicSound

    // Capture service callbacks.
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBufferRef& sample,
                                     StreamOutputType type) override;
    void streamDidStopWithError(CaptureStream& stream, const Error& error) override;

    // Runs a block on the writer queue and waits for it (tests observe queue-side state this way).
    void syncOnWriterQueue(const std::function<void()>& block) { m_q.sync(block); }
    // Queue-side facts, to be read only from a block on the writer queue.
    bool sessionStartedOnQueue() const { return m_sessionStarted; }
    MediaTime offsetOnQueue() const { return m_offset; }
    MediaTime lastVideoPTSOnQueue() const { return m_lastVideoPTS; }
    bool hasWriterOnQueue() const { return m_writer != nullptr; }
    MediaTime startTimeOnQueue() const { return m_startAt; }

    static bool isCompleteFrame(const SampleBuffer& sample);
    // The level meter's reading of a peak sample magnitude: 0 at -50 dBFS and below, 1 at 0 dBFS.
    static float levelForPeak(float peak);

private:
    struct Ending {
        TakeOutcome take;
        DropCounts drops;
        // The file a review opens: a finished take's.
        std::optional<QString> reviewable() const {
            return take.kind == TakeOutcome::Kind::finished ? std::optional<QString>(take.file)
                                                            : std::nullopt;
        }
    };
    // The writer and its tracks of one take; the audio tracks are absent when not recorded.
    struct Writing {
        std::shared_ptr<MovieWriter> writer;
        std::shared_ptr<WriterInput> video;
        std::shared_ptr<WriterInput> microphone;
        std::shared_ptr<WriterInput> systemAudio;
    };
    // Start, in its steps: what to capture and how, then the writer, then the stream.
    struct Started {
        std::unique_ptr<CaptureStream> stream;
        DiskBudget budget;
        std::optional<double> roomSeconds; // when the disk has room for little
    };
    // A take prepared and waiting for its start or its cancel.
    struct Prepared {
        Started started;
        QString destination;
    };
    Result<Started> setUpCapture(const RecordingOptions& options, const QString& destination);
    // [control] The preparation itself; what it made ready waits in m_prepared.
    std::optional<Error> prepareOnControl(const RecordingOptions& options, const QString& destination);
    void waitForFirstSound(const RecordingOptions& options);
    void noteSound(StreamOutputType type, const SampleBuffer& sample);
    void watchMicSilence();
    // [control] Hands the prepared take over for its start.
    Result<Prepared> takePrepared();
    // [control] Releases a prepared take that never started.
    void releasePrepared();
    void beginPreparing();
    void markStart();
    void noteTiming(MediaTime StartTiming::*field, MediaTime at) {
        std::lock_guard lock(m_timingMutex);
        m_timing.*field = at;
    }
    Result<Writing> openWriter(const RecordingOptions& options, const QString& destination,
                               const QualityPreset& preset, VideoDimensions size);
    void installWriter(const Writing& writing);
    Result<std::unique_ptr<CaptureStream>> openStream(const ContentFilter& filter,
                                                      const StreamConfiguration& config,
                                                      const RecordingOptions& options);
    // Refused without room for a short take; otherwise about how long fits, when that is little.
    Result<std::optional<double>> checkRoomToStart(const QString& destination,
                                                   const DiskBudget& budget) const;
    void didStart(Prepared prepared);
    void watchDiskSpace(const QString& destination, const DiskBudget& budget);
    std::unique_ptr<CaptureStream> beginEnding();
    Ending finish(std::unique_ptr<CaptureStream> stream, std::optional<QString> url);
    TakeOutcome discard(std::unique_ptr<CaptureStream> stream, std::optional<QString> url);

    // [q]
    // The sample shifted back by the pauses cut so far; marked as coming after a break when
    // `afterCut` says the track's timeline was cut just before it.
    SampleBufferRef retime(const SampleBufferRef& sample, bool afterCut = false) const;
    // A sound track's buffer, retimed; `afterCut` is the track's own flag, set by a resume and by
    // a buffer the writer did not take, and cleared by the next buffer it takes.
    void appendAudio(WriterInput* input, const SampleBufferRef& sample, bool& afterCut,
                     int64_t TrackDrops::*track);
    void beginSession(MediaTime at);
    // At the start: the last frame captured before it becomes the take's first, stamped at it.
    void beginWithHeldFrame();
    // False, and counted against the track, when the input was not ready for the sample or refused it.
    bool append(WriterInput& input, const SampleBufferRef& sample, int64_t TrackDrops::*track);
    void reportLevel(const SampleBuffer& sample);
    void reportWriterFailure();
    // The take's end when it stops at host time `stopAt` (now when invalid).
    MediaTime sessionEndTime(MediaTime stopAt = MediaTime::invalid()) const;
    void waitForLastSound(MediaTime stopAt);
    bool worthTrashing() const;
    void clear();

    RecorderClock& clock() const { return *m_clock; }

    Services m_services;
    std::shared_ptr<RecorderClock> m_clock;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // posted callbacks hold it weakly

    // [caller]
    std::atomic<State> m_state{State::idle};
    std::unique_ptr<CaptureStream> m_stream;
    std::optional<RecorderClock::WallTime> m_startDate;
    std::optional<RecorderClock::WallTime> m_pauseDate;
    double m_pausedTotal = 0;
    std::optional<QString> m_fileURL;
    std::unique_ptr<DiskSpaceWatch> m_spaceWatch; // while recording or paused
    DropCounts m_lastDrops;
    TakeOutcome m_lastTake;
    // Bumped by every prepare and cancel: a preparation's completion tells whether it was
    // cancelled meanwhile.
    uint64_t m_takeSerial = 0;
    bool m_startAsked = false; // for the prepared take

    // [control]
    std::optional<Prepared> m_prepared;
    std::optional<Error> m_prepareError; // why the last preparation made nothing ready

    // Each moment is written by the thread that reaches it and read by the caller.
    mutable std::mutex m_timingMutex;
    StartTiming m_timing;

    // Which sound outputs sent their first buffer since the take was prepared, and whether its
    // start was asked: set on q and by the start, waited for on the control queue while
    // preparing and by a stop; under its own mutex.
    struct SoundArrival {
        bool startAsked = false;
        bool microphone = false;
        bool systemAudio = false;
        // Host time of the end of each source's last buffer; invalid before its first.
        MediaTime microphoneEnd = MediaTime::invalid();
        MediaTime systemAudioEnd = MediaTime::invalid();
    };
    struct {
        std::mutex mutex;
        std::condition_variable changed;
    } m_soundSync;
    SoundArrival m_soundArrival; // guarded by m_soundSync.mutex

    // [q]
    std::shared_ptr<MovieWriter> m_writer;
    std::shared_ptr<WriterInput> m_videoIn;
    std::shared_ptr<WriterInput> m_micIn;
    std::shared_ptr<WriterInput> m_sysIn;
    // Frames stamped before it are dropped; invalid while prepared and not started.
    MediaTime m_startAt = MediaTime::invalid();
    // The newest complete frame captured before the start (one pooled frame at most).
    SampleBufferRef m_heldFrame;
    // False where the pictures show Lumora's windows and a countdown ran: one from before the
    // start may show its last number.
    bool m_usesEarlierPicture = true;
    bool m_sessionStarted = false;
    MediaTime m_sessionStartedAt = MediaTime::invalid();
    bool m_paused = false;
    MediaTime m_pauseStartedAt = MediaTime::invalid();
    MediaTime m_offset = MediaTime::zero();
    // Each sound track's timeline was cut (a pause, a dropped buffer) since its last buffer.
    bool m_micAfterCut = false;
    bool m_sysAfterCut = false;
    MediaTime m_lastVideoPTS = MediaTime::invalid();
    // Once a stop is asked: frames captured after it are not recorded.
    MediaTime m_stopAt = MediaTime::invalid();
    std::optional<RecorderClock::WallTime> m_lastLevelReport; // absent: the distant past
    // The microphone's last buffer (absent: none yet), and whether its silence was reported.
    std::optional<RecorderClock::WallTime> m_lastMicBuffer;
    bool m_micSilenceReported = false;
    bool m_writerFailureReported = false;
    TrackDrops m_writerDrops;

    // Declared last: destroyed first, so no queued block outlives the fields above.
    SerialQueue m_q{"lumora.writer", SerialQueue::Priority::UserInteractive};
    // Runs the waiting parts of start, stop and cancel, one at a time, off the main thread.
    SerialQueue m_control{"lumora.recorder"};
};
