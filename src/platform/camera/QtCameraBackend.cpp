#include "platform/camera/QtCameraBackend.h"

#include "platform/camera/CameraDiscovery.h"
#include "platform/camera/CameraFrameSink.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QCoreApplication>
#include <QDir>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMetaObject>
#include <QVideoFrame>
#include <QVideoSink>

#include <unistd.h>

#include <chrono>
#include <future>

namespace {

// How long opening a camera may take before the attempt counts as failed.
constexpr std::chrono::seconds kStartDeadline{5};

// The bubble is at most a few hundred points across, so a picture up to 1280 x 720 is plenty
// and keeps the per-frame conversion cheap; among those, the largest at the best rate up to 30.
QCameraFormat pickFormat(const QCameraDevice& device) {
    QCameraFormat best;
    auto score = [](const QCameraFormat& format) {
        const QSize size = format.resolution();
        const bool fits = size.width() <= 1280 && size.height() <= 720;
        const float rate = std::min(format.maxFrameRate(), 30.0f);
        // Tuples compare left to right: fitting beats not fitting, then area, then rate. 1280 x
        // 720 scores 921600 and beats 640 x 480 with 307200. If nothing fits, the negated area
        // favours the smallest: 1920 x 1080 at -2073600 beats 3840 x 2160 at -8294400. Rates of 30
        // and 60 tie, and the strict comparison below then keeps the one listed first.
        return std::make_tuple(fits, fits ? size.width() * size.height() : -size.width() * size.height(), rate);
    };
    for (const QCameraFormat& format : device.videoFormats()) {
        if (best.isNull() || score(format) > score(best))
            best = format;
    }
    return best;
}

CameraDevice describe(const QCameraDevice& device) {
    return CameraDevice{QString::fromUtf8(device.id()), device.description(),
                        device.position() == QCameraDevice::FrontFace, std::any(device)};
}

Error cameraError(const QString& message) {
    return Error::lumora(message);
}

} // namespace

QtCameraBackend::QtCameraBackend() {
    CameraDiscovery::keepToCameraDevices();
    // Device discovery and its change notifications belong to the thread that first asks for
    // them; ask here, on the main thread, before the camera thread exists.
    QMediaDevices::videoInputs();

    m_thread.setObjectName(QStringLiteral("lumora.camera.qt"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    onCameraThread([this] {
        m_session = new QMediaCaptureSession(m_context);
        m_videoSink = new QVideoSink(m_context);
        m_session->setVideoSink(m_videoSink);
    });
}

QtCameraBackend::~QtCameraBackend() {
    QThread* mainThread = QThread::currentThread();
    onCameraThread([this, mainThread] {
        if (m_camera)
            m_camera->stop();
        m_session->setCamera(nullptr);
        delete m_camera;
        delete m_session;
        delete m_videoSink;
        m_camera = nullptr;
        m_session = nullptr;
        m_videoSink = nullptr;
        // An object can only be moved away by the thread it lives in, so this must happen before
        // the loop ends; the destructor can then delete the context on its own thread.
        m_context->moveToThread(mainThread);
    });
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

template <typename Block>
void QtCameraBackend::onCameraThread(Block&& block) {
    // Returns only after the block has run, so blocks may capture the caller's locals by
    // reference. It must not be called from the camera thread, which would then wait for itself.
    QMetaObject::invokeMethod(m_context, std::forward<Block>(block), Qt::BlockingQueuedConnection);
}

QList<CameraDevice> QtCameraBackend::videoInputs() const {
    return discover();
}

QList<CameraDevice> QtCameraBackend::discover() {
    QList<CameraDevice> devices;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        devices.append(describe(device));
    return devices;
}

std::optional<CameraDevice> QtCameraBackend::defaultVideoInput() const {
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    for (const QCameraDevice& device : devices) {
        if (device.position() == QCameraDevice::FrontFace)
            return describe(device);
    }
    const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
    if (!fallback.isNull())
        return describe(fallback);
    // Covers a system that lists cameras but names no default.
    if (!devices.isEmpty())
        return describe(devices.front());
    return std::nullopt;
}

bool QtCameraBackend::accessGranted() {
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    // Without video nodes there is nothing to be denied; the caller then goes on and can report a
    // missing camera instead of missing permission.
    if (nodes.isEmpty())
        return true;
    for (const QString& node : nodes) {
        const QByteArray path = QStringLiteral("/dev/%1").arg(node).toLocal8Bit();
        // One node that can be both read and written is enough, even if others are closed to the
        // user.
        if (::access(path.constData(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

void QtCameraBackend::setFrameSink(std::shared_ptr<CameraFrameSink> sink) {
    onCameraThread([this, sink = std::move(sink)] {
        // The sink's signal comes from the media pipeline's streaming thread; convert there, so
        // neither the camera thread nor the main thread pays for it.
        QObject::connect(
            m_videoSink, &QVideoSink::videoFrameChanged, m_videoSink,
            [sink](const QVideoFrame& frame) {
                // Readiness is asked before the conversion, so a declined frame costs no image
                // work.
                if (!sink || !frame.isValid() || !sink->readyForFrame())
                    return;
                QImage image = frame.toImage();
                if (!image.isNull())
                    sink->cameraFrame(std::move(image));
            },
            Qt::DirectConnection);
    });
}

std::optional<Error> QtCameraBackend::attach(const CameraDevice& device) {
    // The pointer form of any_cast yields null for an empty or foreign value instead of throwing.
    const QCameraDevice* native = std::any_cast<QCameraDevice>(&device.native);
    if (!native || native->isNull())
        return cameraError(QStringLiteral("The camera “%1” is not available.").arg(device.description));
    std::optional<Error> failure;
    onCameraThread([&] {
        // Held by a unique_ptr until it is accepted, so the early return deletes it and leaves the
        // session untouched.
        auto camera = std::make_unique<QCamera>(*native, m_context);
        if (camera->error() != QCamera::NoError) {
            failure = cameraError(camera->errorString());
            return;
        }
        const QCameraFormat format = pickFormat(*native);
        // A device that lists no formats gives a null one; the camera then keeps its own choice.
        if (!format.isNull())
            camera->setCameraFormat(format);
        m_camera = camera.release();
        m_session->setCamera(m_camera);
    });
    return failure;
}

void QtCameraBackend::detach() {
    onCameraThread([this] {
        // The session lets go of the camera before it is deleted.
        m_session->setCamera(nullptr);
        delete m_camera;
        m_camera = nullptr;
    });
}

std::optional<Error> QtCameraBackend::start() {
    // The answer: nothing on success, the error otherwise. Set once, on the camera thread.
    auto answer = std::make_shared<std::promise<std::optional<Error>>>();
    std::future<std::optional<Error>> answered = answer->get_future();
    QObject* waiter = nullptr;
    onCameraThread([&] {
        // Having no input counts as started, so the wait below ends at once.
        if (!m_camera) {
            answer->set_value(std::nullopt);
            return;
        }
        // Receiver of both connections: its thread is where the handlers run, and deleting it cuts
        // them off.
        waiter = new QObject(m_context);
        // Several signals may arrive for one start, but a promise accepts one value only; the
        // first result wins. No lock is needed, since every call to settle runs on the camera
        // thread.
        auto settled = std::make_shared<bool>(false);
        auto settle = [answer, settled](std::optional<Error> result) {
            if (*settled)
                return;
            *settled = true;
            answer->set_value(std::move(result));
        };
        QObject::connect(m_camera, &QCamera::activeChanged, waiter, [settle](bool active) {
            if (active)
                settle(std::nullopt);
        });
        QObject::connect(m_camera, &QCamera::errorOccurred, waiter,
                         [settle](QCamera::Error, const QString& message) { settle(cameraError(message)); });
        m_camera->start();
        // Catches a camera whose state is already decided when start returns, without relying on a
        // signal for it.
        if (m_camera->isActive())
            settle(std::nullopt);
        else if (m_camera->error() != QCamera::NoError)
            settle(cameraError(m_camera->errorString()));
    });
    std::optional<Error> failure;
    // The wait is on the calling thread, leaving the camera thread's loop free to deliver the
    // signals.
    if (answered.wait_for(kStartDeadline) == std::future_status::ready)
        failure = answered.get();
    else
        failure = cameraError(QStringLiteral("The camera did not start."));
    // Runs on success too, so later errors no longer reach this start's handlers. After a failure
    // or a missed deadline the camera is stopped, so it cannot come up late while the backend
    // reports itself stopped.
    onCameraThread([&] {
        delete waiter;
        if (failure && m_camera)
            m_camera->stop();
    });
    m_running = !failure;
    return failure;
}

void QtCameraBackend::stop() {
    onCameraThread([this] {
        if (m_camera)
            m_camera->stop();
    });
    m_running = false;
}

bool QtCameraBackend::isRunning() const {
    return m_running;
}
