#include "CaptureTestSupport.h"

#include "platform/media/HostClock.h"

#include <QCoreApplication>
#include <QPainter>

#include <WaitFor.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Records the type of each sample in order of arrival. For audio and microphone just the latest
// sample is kept besides; any other type is treated as a video frame.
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
    // A frame without a status is recorded as -1 rather than left out, so that the same index in
    // m_statuses and m_pts refers to the same frame.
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

// Returns a copy made under the lock, so the caller can go through it while more frames arrive.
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

// Reads the first plane as 4 bytes a pixel and swaps the first and third byte, as BGRA data needs
// to come out red first. With 256 bytes a row, x = 2 and y = 1 lie at offset 256 + 8 = 264. The
// position is not checked, so it must lie inside the frame.
SampleCollector::Pixel SampleCollector::pixel(const SampleBuffer& frame, int x, int y) {
    const VideoFormat* format = frame.videoFormat();
    const uint8_t* p = frame.payload()->planes().front().data + y * format->bytesPerRow + x * 4;
    return Pixel{p[2], p[1], p[0], p[3]};
}

// The error is stored before the count goes up, so a test that waits for the count finds the error
// in place.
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

// Bypassing the window manager keeps the window at exactly the given geometry and without a frame.
ColourWindow::ColourWindow(const QRect& geometry, QColor colour)
    : QWidget(nullptr,
              Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
    , m_colour(colour) {
    // A see-through colour needs a window with an alpha channel, which has to be requested before
    // the native window is created.
    if (colour.alpha() < 255) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setGeometry(geometry);
}

void ColourWindow::setColour(QColor colour) {
    m_colour = colour;
    // repaint() paints at once, where update() would wait for the event loop.
    repaint();
}

void ColourWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces the pixels, alpha included. The default mode would blend a see-through
    // colour with what is already there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), m_colour);
}

PainterProcess::PainterProcess(const QRect& geometry, uint32_t rgb, bool framed)
    : PainterProcess(geometry, rgb, framed ? Kind::Framed : Kind::Plain) {}

PainterProcess::PainterProcess(const QRect& geometry, uint32_t rgb, Kind kind) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/capture-painter");
    QStringList arguments{QString::number(geometry.x()), QString::number(geometry.y()),
                          QString::number(geometry.width()), QString::number(geometry.height()),
                          QString::number(rgb, 16)};
    if (kind == Kind::Framed)
        arguments << QStringLiteral("framed");
    else if (kind == Kind::Managed)
        arguments << QStringLiteral("managed");
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000))
        return;
    if (!waitFor([this] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }))
        return;
    m_window = m_process.readLine().trimmed().toUInt();
}

PainterProcess::~PainterProcess() {
    // End of file on its input is what makes the helper leave its loop. Killing it is the
    // fallback, and the last wait collects the process after that.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

// The helper answers after its own round trip to the server, so true means that the new colour has
// been drawn. A timeout or another answer gives false.
bool PainterProcess::repaint(uint32_t rgb) {
    m_process.write(QByteArray::number(rgb, 16) + '\n');
    return waitFor([this] { return m_process.canReadLine(); }) && m_process.readLine().trimmed() == "painted";
}

PrivateXServer::PrivateXServer(const char* disabledExtension) {
    int fds[2];
    // Close-on-exec keeps both pipe ends from leaking into the child; just the copy made as
    // descriptor 3 gets through.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The write end is the child's descriptor 3 (dup2 clears close-on-exec there).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With -displayfd the server picks a free display number itself and reports it on descriptor
    // 3. -noreset keeps it from resetting when its last client disconnects.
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
    // The parent's write end is closed right after this. If it stayed open, the read below would
    // not see end of file when Xvfb exits early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno. A pid of -1 makes kill() do
    // nothing later.
    if (spawned != 0) {
        m_pid = -1;
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    // The 20 second limit applies to each byte. The loop ends at the newline, at end of file or on
    // a timeout.
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Xvfb writes the display number and a newline once it accepts connections.
    while (poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    // "12" becomes ":12". If nothing was read, m_display is left unset.
    if (!number.isEmpty())
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
}

PrivateXServer::~PrivateXServer() {
    kill();
}

// Can be called more than once: a test may end the server early, and the destructor's call then
// finds no pid.
void PrivateXServer::kill() {
    if (m_pid <= 0)
        return;
    // TERM, not KILL: clients see the server vanish all the same, and no stale socket or lock is
    // left for the next server that picks this display number.
    ::kill(m_pid, SIGTERM);
    // Waits for the exit, so the server is gone when this returns and no zombie process remains.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

FakeAudioSource::FakeAudioSource(std::shared_ptr<Control> control, int channels)
    : m_control(std::move(control))
    , m_channels(channels) {}

// The thread uses this object, and destroying a std::thread that is still joinable would end the
// program.
FakeAudioSource::~FakeAudioSource() {
    stop();
}

// A scripted startError is returned before any thread exists. Otherwise both handlers are called
// on the new thread until stop() or a scripted failure ends it.
std::optional<Error> FakeAudioSource::start(BufferHandler onBuffer, ErrorHandler onError) {
    if (m_control->startError)
        return m_control->startError;
    m_control->started = true;
    m_running = true;
    m_thread = std::thread([this, onBuffer = std::move(onBuffer), onError = std::move(onError)] {
        constexpr int kFrames = 480; // 10 ms at 48 kHz
        AudioFormat format{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 48000,
                           static_cast<uint32_t>(m_channels), 32};
        // The mutex is held when m_running and failWith are read and released around the handlers,
        // so a test can script a failure while a buffer is being handled.
        std::unique_lock lock(m_control->mutex);
        while (m_running) {
            // The failure is taken out before it is reported, so it is used once. The thread then
            // ends without sending more buffers, but stop() still has to join it.
            if (m_control->failWith) {
                const Error error = *m_control->failWith;
                m_control->failWith.reset();
                lock.unlock();
                onError(error);
                return;
            }
            lock.unlock();
            // A constant level of 0.25 on every channel. With two channels this is 480 * 2 = 960
            // floats, or 3840 bytes.
            std::vector<float> samples(kFrames * m_channels, 0.25f);
            auto payload = MediaPayload::copyOf(samples.data(), samples.size() * sizeof(float));
            auto buffer = std::make_shared<const SampleBuffer>(
                format,
                std::vector<SampleTimingInfo>{
                    {MediaTime::make(kFrames, 48000), HostClock::now(), MediaTime::invalid()}},
                payload, kFrames);
            onBuffer(buffer);
            // Raised after the handler returns, so the count does not run ahead of what has been
            // handed over.
            ++m_control->buffersSent;
            lock.lock();
            // The pace of a sound card, not a wait for a condition: a buffer every 10 ms.
            m_control->wake.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
    return std::nullopt;
}

// Must not be called from onBuffer or onError, because they run on the thread that is joined here.
// Repeated calls are harmless to the thread, which is joined once.
void FakeAudioSource::stop() {
    {
        // Changed under the mutex the loop waits with, so the wake-up cannot fall between the
        // loop's check and its wait and be lost.
        std::lock_guard lock(m_control->mutex);
        m_running = false;
    }
    m_control->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // A source whose start was refused is not reported as stopped.
    if (m_control->started)
        m_control->stopped = true;
}

// Notes the requested format for the test to check. The source shares the factory's control
// object, so the test can script it before the source is made.
std::unique_ptr<AudioSource> FakeAudioSourceFactory::makeSystemAudioSource(int sampleRate, int channels) {
    requestedRate = sampleRate;
    requestedChannels = channels;
    return std::make_unique<FakeAudioSource>(system, channels);
}

std::unique_ptr<AudioSource>
FakeAudioSourceFactory::makeMicrophoneSource(const std::optional<QString>& deviceID) {
    requestedMicrophone = deviceID;
    // The fake microphone has one channel, whichever device is asked for.
    return std::make_unique<FakeAudioSource>(microphone, 1);
}

// Gives a default CaptureDisplay when the content cannot be read or lists no display, so callers
// have to check what they get.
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
    // 1/60 of a second between frames, so at most 60 frames a second.
    config.minimumFrameInterval = MediaTime::make(1, 60);
    return config;
}

namespace {
// xcb allocates replies with malloc and leaves it to the caller to free them. A null reply is
// fine, since unique_ptr then skips the deleter.
struct XcbFreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, XcbFreeReply>;
} // namespace

// Six cells of 32 by 32 pixels, repeating every 96 by 64. The point (40, 40) is in row 1, column
// 1, which is 0xd0d040. Coordinates must not be negative, or the index would be too.
QRgb DesktopBackground::wallpaperAt(int x, int y) {
    static const QRgb cells[2][3] = {{0x3060c0, 0xc06030, 0x30a050}, {0xa03090, 0xd0d040, 0x505050}};
    return cells[(y % 64) / 32][(x % 96) / 32];
}

// A checkerboard of 8 pixel squares: (3, 3) is in the first half both ways and gives 0x2080e0,
// while (3, 9) differs and gives 0xe0a020.
QRgb DesktopBackground::patternAt(int x, int y) {
    return ((x % 16) < 8) == ((y % 16) < 8) ? 0x2080e0 : 0xe0a020;
}

DesktopBackground::DesktopBackground() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that has to be released too.
    // m_connection then stays unset, which the destructor checks.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_root = screen->root;
    m_depth = screen->root_depth;
}

DesktopBackground::~DesktopBackground() {
    if (!m_connection)
        return;
    // Leaves a black root without wallpaper properties for whatever runs next. The pixmaps need no
    // freeing of their own, as the server releases them when the connection closes.
    setColour(0x000000);
    xcb_disconnect(m_connection);
}

// The 0 passed for only-if-exists makes the server create a name it does not know yet, so 0 comes
// back only when there is no reply.
uint32_t DesktopBackground::atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : 0;
}

// The server handles a connection's requests in order, so the reply to this small query shows that
// the earlier ones are done.
void DesktopBackground::sync() const {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

uint32_t DesktopBackground::makeTile(int width, int height, QRgb (*colourAt)(int, int), QRgb tint) {
    xcb_connection_t* c = m_connection;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, m_depth, pixmap, m_root, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height));
    // Four bytes a pixel, which is how X servers commonly store a root of depth 24. The tint is
    // added to the whole number, so it can carry between channels: 0x3060c0 + 0x40 gives 0x306100.
    // The mask drops what overflows 24 bits.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = (colourAt(x, y) + tint) & 0xffffff;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height), 0, 0, 0, m_depth, static_cast<uint32_t>(pixels.size() * 4),
                  reinterpret_cast<const uint8_t*>(pixels.data()));
    xcb_free_gc(c, gc);
    m_pixmaps.push_back(pixmap);
    return pixmap;
}

// A new background does not show by itself, so the window is cleared with it. A width and height
// of 0 reach to the window's edges.
void DesktopBackground::useTile(uint32_t pixmap) {
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
}

// Properties that are not listed are deleted, so no id from an earlier wallpaper stays behind.
// publish({}, 0) therefore removes both.
void DesktopBackground::publish(const std::vector<const char*>& properties, uint32_t pixmap) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const bool named = std::any_of(properties.begin(), properties.end(),
                                       [name](const char* p) { return std::strcmp(p, name) == 0; });
        if (named)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom(name), XCB_ATOM_PIXMAP, 32,
                                1, &pixmap);
        else
            xcb_delete_property(m_connection, m_root, atom(name));
    }
}

// The tile becomes the background before its id is published, so a client that reacts to the
// property finds the root already changed.
void DesktopBackground::setWallpaper(const std::vector<const char*>& properties, QRgb tint) {
    const uint32_t pixmap = makeTile(96, 64, &DesktopBackground::wallpaperAt, tint);
    useTile(pixmap);
    publish(properties, pixmap);
    sync();
}

void DesktopBackground::setColour(QRgb colour) {
    // Removed first, so that the properties do not name a pixmap the root no longer shows.
    publish({}, 0);
    const uint32_t pixel = colour & 0xffffff;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
    sync();
}

// Shows a pixmap on the root that neither property names, unlike setWallpaper() with a property
// listed.
void DesktopBackground::setPattern() {
    publish({}, 0);
    useTile(makeTile(16, 16, &DesktopBackground::patternAt, 0));
    sync();
}

void DesktopBackground::makeDesktopWindow(uint32_t window) {
    const uint32_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &desktop);
    // With no sibling given, BELOW moves the window to the bottom of its siblings.
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    sync();
}

// Returns a null image if the server does not answer either query.
QImage DesktopBackground::grabRoot() const {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    if (!geometry)
        return {};
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0,
                                          geometry->width, geometry->height, ~0u),
                            nullptr));
    if (!image)
        return {};
    // This QImage merely points into the reply, which is freed on return, so a deep copy is handed
    // out.
    QImage picture(xcb_get_image_data(image.get()), geometry->width, geometry->height, geometry->width * 4,
                   QImage::Format_RGB32);
    return picture.copy();
}
