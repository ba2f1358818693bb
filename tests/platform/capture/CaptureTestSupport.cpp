#include "CaptureTestSupport.h"

#include "platform/media/HostClock.h"

#include <QCoreApplication>
#include <QPainter>

#include <WaitFor.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

void SampleCollector::streamDidOutputSampleBuffer(CaptureStream&, const SampleBufferRef& sample,
                                                  StreamOutputType type) {
    std::lock_guard lock(m_mutex);
    m_types.push_back(type);
    if (type == StreamOutputType::Audio) {
        m_lastAudio = sample;
        return;
    }
    if (type == StreamOutputType::Microphone) {
        m_lastMicrophone = sample;
        return;
    }
    const int64_t status = sample->frameStatus() ? static_cast<int64_t>(*sample->frameStatus()) : -1;
    m_statuses.push_back(status);
    m_pts.push_back(sample->presentationTimeStamp().nanoseconds());
    if (status == static_cast<int64_t>(FrameStatus::Complete))
        m_lastComplete = sample;
}

int SampleCollector::count(StreamOutputType type) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_types.begin(), m_types.end(), type));
}

int SampleCollector::frames(FrameStatus status) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_statuses.begin(), m_statuses.end(), static_cast<int64_t>(status)));
}

std::vector<int64_t> SampleCollector::frameStatuses() const {
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<StreamOutputType> SampleCollector::types() const {
    std::lock_guard lock(m_mutex);
    return m_types;
}

std::vector<int64_t> SampleCollector::framePts() const {
    std::lock_guard lock(m_mutex);
    return m_pts;
}

SampleBufferRef SampleCollector::lastCompleteFrame() const {
    std::lock_guard lock(m_mutex);
    return m_lastComplete;
}

SampleBufferRef SampleCollector::lastAudio(StreamOutputType type) const {
    std::lock_guard lock(m_mutex);
    return type == StreamOutputType::Audio ? m_lastAudio : m_lastMicrophone;
}

SampleCollector::Pixel SampleCollector::pixel(const SampleBuffer& frame, int x, int y) {
    const VideoFormat* format = frame.videoFormat();
    const uint8_t* p = frame.payload()->planes().front().data + y * format->bytesPerRow + x * 4;
    return Pixel{p[2], p[1], p[0], p[3]};
}

void StopCollector::streamDidStopWithError(CaptureStream&, const Error& error) {
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
    }
    ++m_calls;
}

std::optional<Error> StopCollector::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

ColourWindow::ColourWindow(const QRect& geometry, QColor colour)
    : QWidget(nullptr,
              Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
    , m_colour(colour) {
    if (colour.alpha() < 255) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setGeometry(geometry);
}

void ColourWindow::setColour(QColor colour) {
    m_colour = colour;
    repaint();
}

void ColourWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), m_colour);
}

PainterProcess::PainterProcess(const QRect& geometry, uint32_t rgb, bool framed) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/capture-painter");
    QStringList arguments{QString::number(geometry.x()), QString::number(geometry.y()),
                          QString::number(geometry.width()), QString::number(geometry.height()),
                          QString::number(rgb, 16)};
    if (framed)
        arguments << QStringLiteral("framed");
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        return;
    if (!waitFor([this] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }))
        return;
    m_window = m_process.readLine().trimmed().toUInt();
}

PainterProcess::~PainterProcess() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool PainterProcess::repaint(uint32_t rgb) {
    m_process.write(QByteArray::number(rgb, 16) + '\n');
    return waitFor([this] { return m_process.canReadLine(); }) && m_process.readLine().trimmed() == "painted";
}

PrivateXServer::PrivateXServer(const char* disabledExtension) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The write end is the child's descriptor 3 (dup2 clears close-on-exec there).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<const char*> argv{"Xvfb",       "-displayfd", "3",         "-screen", "0",       "640x480x24",
                                  "+extension", "RANDR",      "-nolisten", "tcp",     "-noreset"};
    if (disabledExtension) {
        argv.push_back("-extension");
        argv.push_back(disabledExtension);
    } else {
        argv.push_back("+extension");
        argv.push_back("Composite");
    }
    argv.push_back(nullptr);
    const int spawned =
        posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Xvfb writes the display number and a newline once it accepts connections.
    while (poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (!number.isEmpty())
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
}

PrivateXServer::~PrivateXServer() {
    kill();
}

void PrivateXServer::kill() {
    if (m_pid <= 0)
        return;
    // TERM, not KILL: clients see the server vanish all the same, and no stale socket or lock is
    // left for the next server that picks this display number.
    ::kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

FakeAudioSource::FakeAudioSource(std::shared_ptr<Control> control, int channels)
    : m_control(std::move(control))
    , m_channels(channels) {}

FakeAudioSource::~FakeAudioSource() {
    stop();
}

std::optional<Error> FakeAudioSource::start(BufferHandler onBuffer, ErrorHandler onError) {
    if (m_control->startError)
        return m_control->startError;
    m_control->started = true;
    m_running = true;
    m_thread = std::thread([this, onBuffer = std::move(onBuffer), onError = std::move(onError)] {
        constexpr int kFrames = 480; // 10 ms at 48 kHz
        AudioFormat format{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 48000,
                           static_cast<uint32_t>(m_channels), 32};
        std::unique_lock lock(m_control->mutex);
        while (m_running) {
            if (m_control->failWith) {
                const Error error = *m_control->failWith;
                m_control->failWith.reset();
                lock.unlock();
                onError(error);
                return;
            }
            lock.unlock();
            std::vector<float> samples(kFrames * m_channels, 0.25f);
            auto payload = MediaPayload::copyOf(samples.data(), samples.size() * sizeof(float));
            auto buffer = std::make_shared<const SampleBuffer>(
                format,
                std::vector<SampleTimingInfo>{
                    {MediaTime::make(kFrames, 48000), HostClock::now(), MediaTime::invalid()}},
                payload, kFrames);
            onBuffer(buffer);
            ++m_control->buffersSent;
            lock.lock();
            // The pace of a sound card, not a wait for a condition: a buffer every 10 ms.
            m_control->wake.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
    return std::nullopt;
}

void FakeAudioSource::stop() {
    {
        std::lock_guard lock(m_control->mutex);
        m_running = false;
    }
    m_control->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_control->started)
        m_control->stopped = true;
}

std::unique_ptr<AudioSource> FakeAudioSourceFactory::makeSystemAudioSource(int sampleRate, int channels) {
    requestedRate = sampleRate;
    requestedChannels = channels;
    return std::make_unique<FakeAudioSource>(system, channels);
}

std::unique_ptr<AudioSource>
FakeAudioSourceFactory::makeMicrophoneSource(const std::optional<QString>& deviceID) {
    requestedMicrophone = deviceID;
    return std::make_unique<FakeAudioSource>(microphone, 1);
}

CaptureDisplay firstDisplay(CaptureService& service) {
    Result<ShareableContent> content = service.shareableContent(false, false);
    if (!content || content->displays.empty())
        return CaptureDisplay{};
    return content->displays.front();
}

StreamConfiguration configuration(int width, int height) {
    StreamConfiguration config;
    config.width = width;
    config.height = height;
    config.minimumFrameInterval = MediaTime::make(1, 60);
    return config;
}
