#pragma once

#include "platform/camera/CameraBackend.h"

#include <QImage>
#include <QSize>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

// A camera backend without hardware: its devices are whatever it is given, and a running
// session with an input delivers a still test pattern at a steady rate. Tests and screenshot
// tools inject it; the application always uses the real backend.
//
// Its configuration may be changed from any thread at any time (guarded by m_mutex); it
// records the session calls it receives so tests can check their order and thread.
class TestPatternCamera final : public CameraBackend {
public:
    static constexpr int kFramesPerSecond = 30;

    explicit TestPatternCamera(QList<CameraDevice> devices = {builtInCamera()}, QSize frameSize = QSize(640, 480));
    ~TestPatternCamera() override;

    static CameraDevice builtInCamera();
    // The picture every frame shows: colour bars with a marker in the top-left quarter, so a
    // mirrored picture is told apart from the original.
    static QImage pattern(QSize size);

    void setDevices(QList<CameraDevice> devices);
    void setAccessGranted(bool granted);
    // Attaching a device with this identifier fails, as with a camera in use elsewhere.
    void setUnopenable(const QString& deviceID);

    // "attach <id>", "detach", "start", "stop", in the order received.
    QStringList calls() const;
    // The threads the session calls came from.
    std::set<std::thread::id> callThreads() const;
    int framesDelivered() const;

    QList<CameraDevice> videoInputs() const override;
    std::optional<CameraDevice> defaultVideoInput() const override;
    bool accessGranted() override;
    void setFrameSink(std::shared_ptr<CameraFrameSink> sink) override;
    std::optional<Error> attach(const CameraDevice& device) override;
    void detach() override;
    std::optional<Error> start() override;
    void stop() override;
    bool isRunning() const override;

private:
    void record(const QString& call);
    void deliverFrames();
    void stopDelivery();

    const QSize m_frameSize;
    const QImage m_pattern;
    mutable std::mutex m_mutex; // guards everything below except m_deliveryThread
    std::condition_variable m_wake;
    QList<CameraDevice> m_devices;
    bool m_accessGranted = true;
    QStringList m_unopenable;
    QStringList m_calls;
    std::set<std::thread::id> m_callThreads;
    std::shared_ptr<CameraFrameSink> m_sink;
    std::optional<QString> m_attached;
    bool m_running = false;
    int m_framesDelivered = 0;
    std::thread m_deliveryThread; // touched only by the session's queue
};
