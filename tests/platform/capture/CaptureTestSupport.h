#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct xcb_connection_t;

// Keeps what a stream delivers: every sample's type and status, the latest complete frame.
class SampleCollector final : public StreamOutput {
public:
    struct Pixel {
        int r = 0, g = 0, b = 0, a = 0;
    };

    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBufferRef& sample,
                                     StreamOutputType type) override;

    int count(StreamOutputType type) const;
    int frames(FrameStatus status) const;
    std::vector<int64_t> frameStatuses() const;  // in delivery order
    std::vector<int64_t> framePts() const;       // nanoseconds, in delivery order
    std::vector<StreamOutputType> types() const; // of every sample, in delivery order
    SampleBufferRef lastCompleteFrame() const;
    SampleBufferRef lastAudio(StreamOutputType type) const;

    static Pixel pixel(const SampleBuffer& frame, int x, int y);

private:
    mutable std::mutex m_mutex;
    std::vector<StreamOutputType> m_types;
    std::vector<int64_t> m_statuses;
    std::vector<int64_t> m_pts;
    SampleBufferRef m_lastComplete;
    SampleBufferRef m_lastAudio;
    SampleBufferRef m_lastMicrophone;
};

class StopCollector final : public StreamDelegate {
public:
    void streamDidStopWithError(CaptureStream& stream, const Error& error) override;
    int calls() const { return m_calls; }
    std::optional<Error> error() const;

private:
    std::atomic<int> m_calls{0};
    mutable std::mutex m_mutex;
    std::optional<Error> m_error;
};

// A top-level window of this process, filled with one colour (alpha below 255 makes it a
// translucent 32-bit window), placed exactly without the window manager.
class ColourWindow final : public QWidget {
public:
    ColourWindow(const QRect& geometry, QColor colour);
    void setColour(QColor colour);
    uint32_t id() const { return static_cast<uint32_t>(winId()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

// The test painter in a process of its own.
class PainterProcess final {
public:
    enum class Kind { Plain, Framed, Managed };
    // Framed: inside a frame window, as a reparenting window manager would put it; Managed: left
    // to the session's window manager.
    PainterProcess(const QRect& geometry, uint32_t rgb, bool framed = false);
    PainterProcess(const QRect& geometry, uint32_t rgb, Kind kind);
    ~PainterProcess();
    bool started() const { return m_window != 0; }
    uint32_t window() const { return m_window; }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    // Repaints and returns once the X server has drawn it.
    bool repaint(uint32_t rgb);

private:
    QProcess m_process;
    uint32_t m_window = 0;
};

// An Xvfb of the test's own, to be killed mid-capture.
class PrivateXServer final {
public:
    // `disabledExtension`: an extension the server starts without ("Composite", "MIT-SHM").
    explicit PrivateXServer(const char* disabledExtension = nullptr);
    ~PrivateXServer();
    bool running() const { return m_pid > 0 && !m_display.isEmpty(); }
    QString display() const { return m_display; }
    void kill();

private:
    pid_t m_pid = -1;
    QString m_display;
};

// Audio sources that deliver synthetic buffers from a thread of their own.
class FakeAudioSource final : public AudioSource {
public:
    struct Control {
        std::optional<Error> startError;
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        std::atomic<int> buffersSent{0};
        std::mutex mutex;              // guards failWith
        std::optional<Error> failWith; // set to make the running source report an error
        std::condition_variable wake;
    };

    FakeAudioSource(std::shared_ptr<Control> control, int channels);
    ~FakeAudioSource() override;
    std::optional<Error> start(BufferHandler onBuffer, ErrorHandler onError) override;
    void stop() override;

private:
    std::shared_ptr<Control> m_control;
    const int m_channels;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

class FakeAudioSourceFactory final : public AudioSourceFactory {
public:
    std::shared_ptr<FakeAudioSource::Control> system = std::make_shared<FakeAudioSource::Control>();
    std::shared_ptr<FakeAudioSource::Control> microphone = std::make_shared<FakeAudioSource::Control>();
    std::optional<QString> requestedMicrophone;
    int requestedRate = 0;
    int requestedChannels = 0;

    std::unique_ptr<AudioSource> makeSystemAudioSource(int sampleRate, int channels) override;
    std::unique_ptr<AudioSource> makeMicrophoneSource(const std::optional<QString>& deviceID) override;
};

// The display the session's Xvfb offers (the first of the shareable content).
CaptureDisplay firstDisplay(CaptureService& service);
// A stream configuration at the given size, 60 frames a second.
StreamConfiguration configuration(int width, int height);

// The root window's background as desktops set it, on an X connection of its own (which keeps
// the pixmaps it made alive), and what an ordinary client sees on the screen. Puts the plain
// black background back when it goes.
class DesktopBackground final {
public:
    // A 96 x 64 tile of six 32-pixel cells; the wallpaper repeats it from the root's origin.
    static QRgb wallpaperAt(int x, int y);
    // A 16 x 16 tile of two colours in four squares.
    static QRgb patternAt(int x, int y);

    DesktopBackground();
    ~DesktopBackground();
    DesktopBackground(const DesktopBackground&) = delete;
    DesktopBackground& operator=(const DesktopBackground&) = delete;

    bool connected() const { return m_connection != nullptr; }
    // The wallpaper tile as the root's background, published under each named property
    // ("_XROOTPMAP_ID", "ESETROOT_PMAP_ID"), the way wallpaper setters do; `tint` is added to
    // every colour so that two wallpapers differ.
    void setWallpaper(const std::vector<const char*>& properties, QRgb tint = 0);
    // A plain colour as the root's background; no property names it.
    void setColour(QRgb colour);
    // The 16 x 16 pattern as the root's background pixmap; no property names it.
    void setPattern();
    // Marks a window as the desktop (_NET_WM_WINDOW_TYPE_DESKTOP) and puts it under all others.
    void makeDesktopWindow(uint32_t window);
    // What a core GetImage of the whole root shows: the screen as everyone sees it.
    QImage grabRoot() const;

private:
    void publish(const std::vector<const char*>& properties, uint32_t pixmap);
    uint32_t makeTile(int width, int height, QRgb (*colourAt)(int, int), QRgb tint);
    void useTile(uint32_t pixmap);
    void sync() const;
    uint32_t atom(const char* name) const;

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint8_t m_depth = 0;
    std::vector<uint32_t> m_pixmaps;
};
