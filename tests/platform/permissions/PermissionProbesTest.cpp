/*
 * Checks how permission answers follow from the state of the machine, with substitutes in place of
 * real hardware and desktops. Device nodes are plain files in a temporary directory, program
 * lookup and process launch are lambdas, and sound servers are socket paths the tests control.
 * Tables of cases drive the bare decisions first; the service tests then hand the same kind of
 * substitutes in through Config and look at the public answers. The last test inspects the shell
 * command built for a relaunch without running it.
 */
#include "platform/permissions/LinuxPermissionService.h"
#include "platform/permissions/Relaunch.h"
#include "platform/permissions/SettingsPages.h"
#include "platform/permissions/SoundServerProbe.h"
#include "platform/permissions/VideoDeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Returns void because ASSERT_TRUE leaves a function with a plain return. A failure here ends this
// helper but not the calling test, which carries on with the file absent.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

TEST(VideoDeviceAccess, StatusFromOpenResults) {
    struct Case {
        const char* what;
        QList<int> results;
        PermissionStatus expected;
    };
    // One success outweighs every refusal, so {EACCES, 0} is authorized. Without a success, a
    // single EACCES or EPERM is enough for denied, as in {ENODEV, EACCES}. Other errors say
    // nothing about permission: a lone ENOENT or EBUSY counts like an empty list, which is
    // authorized.
    const Case cases[] = {
        {"no device at all", {}, PermissionStatus::authorized},
        {"one device opens", {0}, PermissionStatus::authorized},
        {"refused", {EACCES}, PermissionStatus::denied},
        {"not permitted", {EPERM}, PermissionStatus::denied},
        {"metadata node refused, camera opens", {EACCES, 0}, PermissionStatus::authorized},
        {"all refused", {EACCES, EPERM}, PermissionStatus::denied},
        {"device vanished", {ENOENT}, PermissionStatus::authorized},
        {"one vanished, one refused", {ENODEV, EACCES}, PermissionStatus::denied},
        {"busy", {EBUSY}, PermissionStatus::authorized},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoDeviceAccess::statusFromOpenResults(c.results), c.expected) << c.what;
}

TEST(VideoDeviceAccess, ProbesOnlyVideoNodesInNumericOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sorted as text, video10 would come before video2, so this set tells numeric order from
    // alphabetical. The names without a purely numeric suffix must be skipped.
    for (const char* name : {"video10", "video2", "videodev", "video", "video0x", "media0", "video0"})
        touch(dir.filePath(QString::fromLatin1(name)));
    // The name fits the pattern, but this is a directory, so it must not be listed as a node.
    QDir(dir.path()).mkdir(QStringLiteral("video7"));

    EXPECT_EQ(VideoDeviceAccess::deviceNodes(dir.path()),
              (QStringList{dir.filePath("video0"), dir.filePath("video2"), dir.filePath("video10")}));

    QStringList tried;
    // video10 is left out on purpose: if the probe went on to it, the opener would answer ENOENT
    // and the path would show up in tried.
    const QMap<QString, int> errors{{dir.filePath("video0"), EACCES}, {dir.filePath("video2"), 0}};
    const auto opener = [&](const QString& path) {
        tried << path;
        return errors.value(path, ENOENT);
    };
    EXPECT_EQ(VideoDeviceAccess::probe(dir.path(), opener), PermissionStatus::authorized);
    // Stops at the first device that opens.
    EXPECT_EQ(tried, (QStringList{dir.filePath("video0"), dir.filePath("video2")}));
}

TEST(VideoDeviceAccess, RealOpenOfAReadableNode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory is still empty here, and having no camera is not a refusal.
    EXPECT_EQ(VideoDeviceAccess::probe(dir.path()), PermissionStatus::authorized);
    // With no opener passed, the probe uses its default one on this file, which the test's own
    // user has just created and can open.
    touch(dir.filePath("video0"));
    EXPECT_EQ(VideoDeviceAccess::probe(dir.path()), PermissionStatus::authorized);
    // Same file, but now the opener refuses: the answer changes to denied, which shows that the
    // node really is consulted.
    EXPECT_EQ(VideoDeviceAccess::probe(dir.path(), [](const QString&) { return EACCES; }), PermissionStatus::denied);
}

TEST(SettingsPages, FirstInstalledProgramWithFixedArguments) {
    struct Case {
        const char* what;
        QString anchor;
        QStringList installed;
        std::optional<ProcessLaunch> expected;
    };
    // For the microphone the order of preference is gnome-control-center, systemsettings,
    // pavucontrol, whatever the order in the installed list. The camera page is known for
    // gnome-control-center alone, so having the other two installed still gives nullopt.
    const Case cases[] = {
        {"camera on GNOME", SettingsPages::camera, {"gnome-control-center"},
         ProcessLaunch{"/usr/bin/gnome-control-center", {"privacy"}}},
        {"camera without a known desktop", SettingsPages::camera, {"systemsettings", "pavucontrol"}, std::nullopt},
        {"microphone prefers GNOME", SettingsPages::microphone, {"pavucontrol", "gnome-control-center"},
         ProcessLaunch{"/usr/bin/gnome-control-center", {"sound"}}},
        {"microphone on KDE", SettingsPages::microphone, {"systemsettings", "pavucontrol"},
         ProcessLaunch{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}},
        {"microphone with the mixer only", SettingsPages::microphone, {"pavucontrol"},
         ProcessLaunch{"/usr/bin/pavucontrol", {"--tab=4"}}},
        {"nothing installed", SettingsPages::microphone, {}, std::nullopt},
        {"screen recording has no page on X11", SettingsPages::screenCapture, {"gnome-control-center"}, std::nullopt},
        {"unknown anchor", "Privacy_Everything", {"gnome-control-center"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty string stands for a program that is not installed; a found one yields a full
        // path, which must come back as the program to launch.
        const auto finder = [&](const QString& name) {
            return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        EXPECT_EQ(SettingsPages::command(c.anchor, finder), c.expected) << c.what;
    }
}

TEST(LinuxPermissionService, OpensSettingsPageOnlyWhenOneIsKnown) {
    QList<ProcessLaunch> launched;
    LinuxPermissionService::Config config;
    // Only the mixer is found, in a directory other than /usr/bin, so the launched path can have
    // come from nowhere but this lookup.
    config.findExecutable = [](const QString& name) {
        return name == QLatin1String("pavucontrol") ? QStringLiteral("/opt/bin/pavucontrol") : QString();
    };
    config.launch = [&](const ProcessLaunch& launch) {
        launched << launch;
        return true;
    };
    LinuxPermissionService service(config);
    EXPECT_FALSE(service.openSettingsPage(SettingsPages::camera));
    EXPECT_TRUE(service.openSettingsPage(SettingsPages::microphone));
    // Exactly one launch for two calls: the camera request returned false without starting
    // anything. ASSERT is needed because the next line indexes the list.
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], (ProcessLaunch{"/opt/bin/pavucontrol", {"--tab=4"}}));
}

TEST(LinuxPermissionService, CameraFollowsTheDeviceNodes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Captured by reference, so changing it later alters what the same service object sees. It is
    // declared before the service and therefore outlives it.
    int refusal = EACCES;
    LinuxPermissionService::Config config;
    config.deviceDirectory = dir.path();
    config.openDevice = [&](const QString&) { return refusal; };
    LinuxPermissionService service(config);

    EXPECT_EQ(service.authorizationStatus(MediaKind::video), PermissionStatus::authorized);
    touch(dir.filePath("video0"));
    // The answer moves from authorized to denied and back on one service object, so a status kept
    // from an earlier call would fail here.
    EXPECT_EQ(service.authorizationStatus(MediaKind::video), PermissionStatus::denied);
    refusal = 0; // the user was added to the video group
    EXPECT_EQ(service.authorizationStatus(MediaKind::video), PermissionStatus::authorized);
}

TEST(LinuxPermissionService, NoDisplayMeansNoScreenRecording) {
    LinuxPermissionService::Config config;
    // The test relies on no X server listening on this display number.
    config.display = QByteArrayLiteral(":4711");
    LinuxPermissionService service(config);
    EXPECT_FALSE(service.screenCaptureGranted());
    EXPECT_FALSE(service.requestScreenCapture());
}

TEST(SoundServerProbe, RefusedWhenNoServerListens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The socket is never created, and the fresh directory rules out a leftover, so the connection
    // has nothing to reach.
    const QByteArray nowhere = "unix:" + QFile::encodeName(dir.filePath("no-such-socket"));
    EXPECT_FALSE(SoundServerProbe::connectOnce(nowhere, std::chrono::seconds(2)));

    SoundServerProbe probe(nowhere, std::chrono::seconds(2));
    // Asked twice so that a repeated question after a failed attempt is covered too; it must not
    // turn into acceptance.
    EXPECT_FALSE(probe.accepted());
    EXPECT_FALSE(probe.accepted());
}

// A server that takes the connection but never answers: the attempt gives up at its deadline.
TEST(SoundServerProbe, AServerThatNeverAnswersIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("silent"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so at least one zero byte of the zeroed address remains after the copied path
    // and terminates it.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0); // connections wait in the backlog, never accepted

    // The kernel completes the connect through the backlog, so the client gets past connecting and
    // then waits for an answer. Here the deadline of 300 ms has to end the attempt.
    EXPECT_FALSE(SoundServerProbe::connectOnce("unix:" + path, std::chrono::milliseconds(300)));
    ::close(listener);
}

TEST(Relaunch, CommandKeepsThePathOutOfTheShellText) {
    // Spaces, both kinds of quotes and a command substitution: pasted into the shell text, each of
    // these would change what the shell runs.
    const QString path = QStringLiteral("/opt/My \"Apps\"/it's $(rm -rf ~)/lumora");
    const ProcessLaunch launch = Relaunch::command(path);
    EXPECT_EQ(launch.program, QStringLiteral("/bin/sh"));
    ASSERT_EQ(launch.arguments.size(), 3);
    EXPECT_EQ(launch.arguments[0], QStringLiteral("-c"));
    // The first argument after the sh -c text becomes $0, so the path arrives as data. The double
    // quotes keep it one word, and exec replaces the shell with the program.
    EXPECT_EQ(launch.arguments[1], QStringLiteral("sleep 0.6; exec \"$0\""));
    EXPECT_EQ(launch.arguments[2], path);
}
