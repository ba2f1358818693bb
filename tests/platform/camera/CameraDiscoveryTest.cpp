// On a machine where PipeWire runs, the cameras offered are cameras, not other programs' video.
#include "platform/camera/CameraDiscovery.h"
#include "platform/camera/QtCameraBackend.h"

#include "WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {
const QString kStreamName = QStringLiteral("lumora-test-not-a-camera");

bool nodeListed() {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    return dump.waitForFinished(10000) && dump.readAllStandardOutput().contains(kStreamName.toUtf8());
}
} // namespace

TEST(CameraDiscovery, AnotherProgramsPipeWireVideoIsNoCamera) {
    // What a screen cast or any other program's stream looks like to PipeWire: a video source
    // node without a device.
    QProcess stream;
    stream.start(QStringLiteral("gst-launch-1.0"),
                 {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"), QStringLiteral("!"),
                  QStringLiteral("pipewiresink"),
                  QStringLiteral("stream-properties=p,media.class=Video/Source,node.name=%1,node.description=%1").arg(kStreamName)});
    ASSERT_TRUE(stream.waitForStarted());
    ASSERT_TRUE(waitFor(nodeListed, std::chrono::seconds(20))) << "the stream never reached PipeWire";

    CameraDiscovery::keepToCameraDevices();
    QtCameraBackend backend;
    for (const CameraDevice& device : backend.videoInputs())
        EXPECT_NE(device.description, kStreamName) << "listed as a camera, id " << device.id.toStdString();
    stream.kill();
    stream.waitForFinished();
}
