/*
 * Runs the real Qt backend on whatever machine the tests are on. The first test uses a made-up
 * device and needs no hardware; the other two depend on whether a camera is present and skip
 * themselves when the machine does not suit them.
 */
#include "platform/camera/CameraSession.h"
#include "platform/camera/QtCameraBackend.h"

#include "WaitFor.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// A video node in /dev counts even if Qt lists no camera, because the test without cameras relies
// on there being no node either. QDir::System is needed for device nodes, which are not regular
// files.
bool machineHasCameras() {
    return !QtCameraBackend::discover().isEmpty() ||
           !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty();
}

TEST(QtCameraBackendTest, ADeviceItCannotOpenLeavesTheSessionWithoutInput) {
    QtCameraBackend backend;
    const CameraDevice unknown{QStringLiteral("/dev/video-none"), QStringLiteral("Nowhere"), false, {}};
    // The backend is called directly here, without a CameraSession or its queue.
    const std::optional<Error> failure = backend.attach(unknown);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->message.contains(QStringLiteral("Nowhere"))) << failure->message.toStdString();

    // A session without input starts, delivers nothing and stops.
    EXPECT_EQ(backend.start(), std::nullopt);
    EXPECT_TRUE(backend.isRunning());
    backend.stop();
    EXPECT_FALSE(backend.isRunning());
}

TEST(QtCameraBackendTest, WithoutAnyCameraTheSessionReportsNoCamera) {
    if (machineHasCameras())
        GTEST_SKIP() << "this machine has a camera";
    CameraSession session(std::make_unique<QtCameraBackend>());
    EXPECT_TRUE(session.videoInputs().isEmpty());
    // With nothing to fall back to, a plausible id also resolves to no device.
    const std::optional<CameraDevice> device = session.resolve(QStringLiteral("/dev/video0"));
    EXPECT_EQ(device, std::nullopt);
    std::optional<CameraOutcome> outcome;
    session.start(device, [&](CameraOutcome answer) { outcome = answer; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    // No device node to be refused: access is granted, there is just nothing to show.
    EXPECT_EQ(*outcome, CameraOutcome::noCamera);
    session.stop();
}

TEST(QtCameraBackendTest, EveryCameraListedHasAnIdentifierAndAHandle) {
    const QList<CameraDevice> cameras = QtCameraBackend::discover();
    // With an empty list the loop below would pass without checking anything.
    if (cameras.isEmpty())
        GTEST_SKIP() << "this machine has no camera";
    for (const CameraDevice& camera : cameras) {
        EXPECT_FALSE(camera.id.isEmpty());
        EXPECT_TRUE(camera.native.has_value());
    }
}

} // namespace
