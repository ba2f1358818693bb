#pragma once

#include "capture/api/DropCounts.h"
#include "platform/base/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QRectF>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SerialQueue;

struct CaptureDisplay {
    uint32_t displayID = 0; // the RandR id, as QScreen, the settings and the panel name it
    QRectF frame;           // in points, in root-window coordinates
    double pointPixelScale = 1.0;
};

struct CaptureWindow {
    uint32_t windowID = 0; // the top-level X window (what a widget's winId() gives)
    pid_t owningProcessID = 0; // 0 when unknown
    QRectF frame;
    bool onScreen = false;
};

struct CaptureApplication {
    pid_t processID = 0;
    QString name;
};

// Everything that can be captured, windows in stacking order (bottom first).
struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureWindow> windows;
    std::vector<CaptureApplication> applications;
};

// What a stream shows: one display, without the windows of the excluded applications, except
// the listed windows of theirs.
class ContentFilter final {
public:
    ContentFilter(CaptureDisplay display, std::vector<CaptureApplication> excludingApplications,
                  std::vector<CaptureWindow> exceptingWindows)
        : m_display(std::move(display))
        , m_excludedApplications(std::move(excludingApplications))
        , m_exceptingWindows(std::move(exceptingWindows)) {}
    // The display with nothing excluded.
    explicit ContentFilter(CaptureDisplay display) : m_display(std::move(display)) {}

    const CaptureDisplay& display() const { return m_display; }
    const std::vector<CaptureApplication>& excludedApplications() const { return m_excludedApplications; }
    const std::vector<CaptureWindow>& exceptingWindows() const { return m_exceptingWindows; }
    float pointPixelScale() const { return static_cast<float>(m_display.pointPixelScale); }
    // The captured area in points, relative to the display.
    QRectF contentRect() const { return QRectF(QPointF(0, 0), m_display.frame.size()); }

private:
    CaptureDisplay m_display;
    std::vector<CaptureApplication> m_excludedApplications;
    std::vector<CaptureWindow> m_exceptingWindows;
};

struct StreamConfiguration {
    int width = 0; // output picture size in pixels; the display is scaled to it
    int height = 0;
    MediaTime minimumFrameInterval = MediaTime::invalid();
    bool showsCursor = true;
    int queueDepth = 8; // frames in flight to the output queue before new ones are dropped
    QString colorSpaceName = QStringLiteral("sRGB");
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = true;
    int sampleRate = 48000;
    int channelCount = 2;
    bool captureMicrophone = false;
    std::optional<QString> microphoneCaptureDeviceID; // PulseAudio source name; absent: default
};

enum class StreamOutputType { Screen = 0, Audio = 1, Microphone = 2 };

class CaptureStream;

// Receives samples on the queue it was registered with.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBufferRef& sample,
                                             StreamOutputType type) = 0;
};

// Told when the stream ends by itself (display gone, X server gone, sound server gone), on a
// thread of the capture service.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamDidStopWithError(CaptureStream& stream, const Error& error) = 0;
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Outputs and queue must outlive the stream's capture (until stopCapture returned).
    [[nodiscard]] virtual std::optional<Error> addStreamOutput(StreamOutput* output, StreamOutputType type,
                                                               SerialQueue* queue) = 0;
    // Blocks until capture runs or failed to start.
    [[nodiscard]] virtual std::optional<Error> startCapture() = 0;
    // Blocks until no further sample will be delivered. Safe to call after the stream stopped by
    // itself, and twice.
    virtual std::optional<Error> stopCapture() = 0;
    // Samples the stream captured but did not hand over because the outputs were behind, per
    // track, since the start. Safe to read from any thread; final once stopCapture returned.
    virtual TrackDrops droppedSamples() const = 0;
    // True when the pictures show Lumora's own windows too (the countdown's badge among them):
    // a picture from before a take's start is then never used for it.
    virtual bool showsOwnWindows() const { return false; }
};

class CaptureService {
public:
    virtual ~CaptureService() = default;
    virtual Result<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) = 0;
    virtual std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& config,
                                                      StreamDelegate* delegate) = 0;
    // From any thread: a startCapture() waiting on somebody else (the desktop's dialog, a portal
    // that does not answer) ends now as cancelled, so that a cancel or a quit is not held up by it.
    virtual void interruptStarts() {}
};
