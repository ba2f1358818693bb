/*
 * Plays one still picture into a frame sink from a thread of its own, in place of a camera.
 * start() launches that thread, which wakes at a fixed rate and hands over the picture while a
 * device is attached and the sink is ready; stop() and the destructor end and join it. One mutex
 * guards the device list, settings, call log and run flag, so a new sink or attachment reaches a
 * running session at its next frame. The thread handle lies outside that mutex, so start() and
 * stop() must not overlap.
 */
#include "platform/camera/TestPatternCamera.h"

#include "platform/camera/CameraFrameSink.h"

#include <QPainter>

#include <algorithm>

#include <chrono>

TestPatternCamera::TestPatternCamera(QList<CameraDevice> devices, QSize frameSize)
    : m_frameSize(frameSize)
    , m_pattern(pattern(frameSize))
    , m_devices(std::move(devices)) {}

// Joins the delivery thread, which uses this object; destroying a std::thread that is still
// joinable would also end the program.
TestPatternCamera::~TestPatternCamera() {
    stopDelivery();
}

CameraDevice TestPatternCamera::builtInCamera() {
    return CameraDevice{QStringLiteral("test-pattern:0"), QStringLiteral("Test Pattern Camera"), true, {}};
}

QImage TestPatternCamera::pattern(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    static const QColor bars[] = {QColor(235, 235, 235), QColor(235, 235, 16), QColor(16, 235, 235), QColor(16, 235, 16),
                                  QColor(235, 16, 235),  QColor(235, 16, 16),  QColor(16, 16, 235)};
    const int count = int(std::size(bars));
    for (int i = 0; i < count; ++i) {
        // Both edges are computed from the full width, so rounding leaves no gap and the last bar
        // ends at the border: at width 640 the first bars span 0 to 91, 91 to 182 and 182 to 274,
        // and the seventh ends at 640.
        const int left = size.width() * i / count;
        const int right = size.width() * (i + 1) / count;
        painter.fillRect(QRect(left, 0, right - left, size.height()), bars[i]);
    }
    QLinearGradient ramp(0, 0, size.width(), 0);
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, Qt::white);
    painter.fillRect(QRect(0, size.height() * 3 / 4, size.width(), size.height() - size.height() * 3 / 4), ramp);
    // The marker: a black square with a red centre in the top-left quarter.
    const int marker = std::max(4, size.height() / 5);
    // At 640 by 480 the marker is 96 pixels wide and starts at (40, 30), well inside the top-left
    // quarter; the inset of 24 below leaves a red centre of 48 pixels.
    const QRect markerRect(size.width() / 16, size.height() / 16, marker, marker);
    painter.fillRect(markerRect, Qt::black);
    painter.fillRect(markerRect.adjusted(marker / 4, marker / 4, -marker / 4, -marker / 4), QColor(255, 0, 0));
    return image;
}

void TestPatternCamera::setDevices(QList<CameraDevice> devices) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void TestPatternCamera::setAccessGranted(bool granted) {
    std::lock_guard lock(m_mutex);
    m_accessGranted = granted;
}

void TestPatternCamera::setUnopenable(const QString& deviceID) {
    std::lock_guard lock(m_mutex);
    m_unopenable.append(deviceID);
}

QStringList TestPatternCamera::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::set<std::thread::id> TestPatternCamera::callThreads() const {
    std::lock_guard lock(m_mutex);
    return m_callThreads;
}

int TestPatternCamera::framesDelivered() const {
    std::lock_guard lock(m_mutex);
    return m_framesDelivered;
}

QList<CameraDevice> TestPatternCamera::videoInputs() const {
    std::lock_guard lock(m_mutex);
    return m_devices;
}

std::optional<CameraDevice> TestPatternCamera::defaultVideoInput() const {
    std::lock_guard lock(m_mutex);
    // The first front-facing device wins, whatever its place in the list; without one, the first
    // device listed is the default.
    for (const CameraDevice& device : m_devices) {
        if (device.frontFacing)
            return device;
    }
    if (m_devices.isEmpty())
        return std::nullopt;
    return m_devices.front();
}

bool TestPatternCamera::accessGranted() {
    std::lock_guard lock(m_mutex);
    return m_accessGranted;
}

void TestPatternCamera::setFrameSink(std::shared_ptr<CameraFrameSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

// Call with m_mutex held: the mutex is not recursive, so locking it here as well would deadlock.
void TestPatternCamera::record(const QString& call) {
    m_calls.append(call);
    m_callThreads.insert(std::this_thread::get_id());
}

std::optional<Error> TestPatternCamera::attach(const CameraDevice& device) {
    std::lock_guard lock(m_mutex);
    // Recorded before the checks, so a refused attach shows up in the log too.
    record(QStringLiteral("attach ") + device.id);
    const bool present = std::any_of(m_devices.begin(), m_devices.end(), [&](const CameraDevice& d) { return d.id == device.id; });
    if (!present)
        return Error::lumora(QStringLiteral("The camera “%1” is not connected.").arg(device.description));
    if (m_unopenable.contains(device.id))
        return Error::lumora(QStringLiteral("The camera “%1” is in use.").arg(device.description));
    // Reached only on success: a refused attach leaves an earlier attachment in place.
    m_attached = device.id;
    return std::nullopt;
}

void TestPatternCamera::detach() {
    std::lock_guard lock(m_mutex);
    record(QStringLiteral("detach"));
    m_attached.reset();
}

std::optional<Error> TestPatternCamera::start() {
    {
        std::lock_guard lock(m_mutex);
        record(QStringLiteral("start"));
        if (m_running)
            return std::nullopt;
        m_running = true;
    }
    // Joined with m_mutex released, since the old thread needs it to finish; assigning over a
    // joinable std::thread would end the program.
    if (m_deliveryThread.joinable())
        m_deliveryThread.join(); // a delivery thread that saw m_running go false and ended
    m_deliveryThread = std::thread([this] { deliverFrames(); });
    return std::nullopt;
}

void TestPatternCamera::stop() {
    {
        std::lock_guard lock(m_mutex);
        record(QStringLiteral("stop"));
    }
    stopDelivery();
}

bool TestPatternCamera::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

void TestPatternCamera::stopDelivery() {
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    // The flag changed under the mutex, so the delivery thread either sees it before it waits or
    // is woken here. The join below means no frame reaches the sink after stop() returns.
    m_wake.notify_all();
    if (m_deliveryThread.joinable())
        m_deliveryThread.join();
}

void TestPatternCamera::deliverFrames() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::microseconds(1'000'000 / kFramesPerSecond);
    auto next = Clock::now();
    std::unique_lock lock(m_mutex);
    while (m_running) {
        // The local reference keeps the sink alive while the lock is dropped, even if
        // setFrameSink() replaces it meanwhile.
        std::shared_ptr<CameraFrameSink> sink = m_sink;
        if (m_attached && sink) {
            // The sink is called unlocked, so it may use this object's locking getters and a slow
            // one holds up no other caller.
            lock.unlock();
            const bool delivered = sink->readyForFrame();
            if (delivered)
                sink->cameraFrame(m_pattern);
            lock.lock();
            if (delivered)
                ++m_framesDelivered;
        }
        // Counted from the previous deadline rather than from now, so the time a sink takes does
        // not add up to drift. At 30 frames a second the step is 33,333 microseconds.
        next += interval;
        m_wake.wait_until(lock, next, [this] { return !m_running; });
    }
}
