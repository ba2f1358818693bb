#pragma once

#include "platform/camera/CameraBackend.h"

#include <QThread>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

// The camera on Qt Multimedia: QCamera feeding a QMediaCaptureSession whose QVideoSink hands
// each picture, converted to an image, to the frame sink.
//
// Qt Multimedia objects belong to the thread that created them and need that thread's event
// loop (the media pipeline reports state and errors through it). They live on a QThread of
// their own, "lumora.camera.qt", which does nothing else; the session queue drives them by
// blocking calls into that thread, so each session step has finished when the queue goes on
// and the queue's order is the order the camera sees. That thread never waits for the queue
// or the main thread, so none of the three can deadlock on another.
class QtCameraBackend final : public CameraBackend {
public:
    QtCameraBackend();
    ~QtCameraBackend() override;

    // The system's video inputs, in the order it lists them. Main thread.
    static QList<CameraDevice> discover();

    QList<CameraDevice> videoInputs() const override;
    std::optional<CameraDevice> defaultVideoInput() const override;
    // Granted when no video device node exists (nothing is denied) or at least one of them may
    // be opened for reading and writing.
    bool accessGranted() override;
    void setFrameSink(std::shared_ptr<CameraFrameSink> sink) override;
    std::optional<Error> attach(const CameraDevice& device) override;
    void detach() override;
    std::optional<Error> start() override;
    void stop() override;
    bool isRunning() const override;

private:
    template <typename Block>
    void onCameraThread(Block&& block);

    QThread m_thread;
    QObject* m_context = nullptr;            // lives on m_thread; the objects below are its children
    QMediaCaptureSession* m_session = nullptr; // camera thread only, like the two below
    QVideoSink* m_videoSink = nullptr;
    QCamera* m_camera = nullptr;
    bool m_running = false; // session queue only
};
