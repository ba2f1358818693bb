/*
 * Asks for permissions against real servers, in contrast to injected answers. The first two tests
 * use the session's own display and sound server and expect everything to be granted. The third
 * starts a second X server lacking one extension and follows that lack from the X11CaptureSupport
 * query to the refusal by LinuxPermissionService.
 */
#include "platform/permissions/LinuxPermissionService.h"
#include "platform/permissions/SoundServerProbe.h"
#include "platform/permissions/X11CaptureSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "WaitFor.h"

// Inside the headless session: an Xvfb with Composite and a running sound server.
TEST(SessionPermissions, TheHeadlessDesktopGrantsScreenAndMicrophone) {
    const X11CaptureSupport support = X11CaptureSupport::query();
    EXPECT_TRUE(support.connected);
    EXPECT_TRUE(support.missing.isEmpty()) << support.missing.join(", ").toStdString();

    // A default Config leaves display and sound server to the environment of the session.
    LinuxPermissionService service;
    EXPECT_TRUE(service.screenCaptureGranted());
    EXPECT_TRUE(service.requestScreenCapture());
    EXPECT_EQ(service.authorizationStatus(MediaKind::audio), PermissionStatus::authorized);
    // Later reads answer from the last attempt while a new one runs in the background.
    EXPECT_EQ(service.authorizationStatus(MediaKind::audio), PermissionStatus::authorized);
}

TEST(SessionPermissions, SoundServerAcceptsTheDefaultConnection) {
    EXPECT_TRUE(SoundServerProbe::connectOnce({}, std::chrono::seconds(5)));
}

// A display of our own without Composite: capture cannot exclude windows there.
TEST(SessionPermissions, ADisplayWithoutCompositeDeniesScreenRecording) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display number and writes it to standard output,
    // so parallel runs do not collide. The -extension option switches Composite off.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                                        QStringLiteral("Composite"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray number;
    ASSERT_TRUE(waitFor([&] {
        // Output can arrive in pieces, so it is collected until the newline proves the number
        // complete. A server that exits early also ends the wait, and the check for an empty
        // number below then fails.
        number += xvfb.readAllStandardOutput();
        return number.endsWith('\n') || xvfb.state() != QProcess::Running;
    }, std::chrono::seconds(20)));
    ASSERT_FALSE(number.trimmed().isEmpty());

    // Output of "99\n" becomes display ":99".
    const QByteArray display = ":" + number.trimmed();
    const X11CaptureSupport support = X11CaptureSupport::query(display);
    // Connected yet incomplete: this separates a missing extension from a display that cannot be
    // reached at all.
    EXPECT_TRUE(support.connected);
    EXPECT_EQ(support.missing, QStringList{QStringLiteral("Composite")});
    LinuxPermissionService::Config config;
    config.display = display;
    EXPECT_FALSE(LinuxPermissionService(config).screenCaptureGranted());

    xvfb.terminate();
    EXPECT_TRUE(xvfb.waitForFinished(10000));
}
