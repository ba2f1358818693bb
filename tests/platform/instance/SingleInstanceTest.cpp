#include "platform/instance/SingleInstance.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // Deleted with its contents at the end of the test, so no socket or lock file reaches the next
    // one.
    QTemporaryDir dir;
    QString name() const { return dir.filePath(QStringLiteral("lumora-test.instance")); }

    // A socket file as a crashed run leaves it: bound, then the process went away.
    void leaveStaleSocket() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name());
        // sun_path is a short fixed array. The strict comparison leaves room for the closing zero,
        // which the zeroed struct already provides.
        ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), path.size());
        // Binding creates the file, and closing the descriptor does not remove it. As nobody
        // listens on it any more, a later connection is refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(QFileInfo::exists(name()));
    }

    // A lock file whose owner is no longer running.
    void leaveStaleLock() {
        // Follows the layout QLockFile reads: process id, application name, host name, one to a
        // line. The host must be this machine, because a process id from another host says nothing
        // about whether the owner is alive here.
        QFile file(name() + QStringLiteral(".lock"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(deadPid()) + "\nlumora\n" + QSysInfo::machineHostName().toUtf8() +
                   "\n");
    }

    // Runs a child to its end and returns its id, so the number belonged to a real process that is
    // now gone.
    static qint64 deadPid() {
        QProcess child;
        child.start(QStringLiteral("/bin/true"));
        EXPECT_TRUE(child.waitForStarted(10000));
        // Read before waiting for the end, since QProcess reports 0 once the child has finished.
        const qint64 pid = child.processId();
        EXPECT_TRUE(child.waitForFinished(10000));
        return pid;
    }
};

TEST_F(SingleInstanceTest, SecondClaimActivatesTheFirst) {
    SingleInstance first(name());
    int activations = 0;
    // Connected before the claim, so that no activation can slip by once the instance is
    // listening.
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    const Result<SingleInstance::Role> firstRole = first.claim();
    ASSERT_TRUE(firstRole) << qPrintable(firstRole.error().message);
    EXPECT_EQ(firstRole.value(), SingleInstance::Role::Primary);

    SingleInstance second(name());
    const Result<SingleInstance::Role> secondRole = second.claim();
    ASSERT_TRUE(secondRole) << qPrintable(secondRole.error().message);
    EXPECT_EQ(secondRole.value(), SingleInstance::Role::Secondary);
    ASSERT_TRUE(waitFor([&] { return activations == 1; }));

    // A third start is answered the same way; the first keeps serving.
    SingleInstance third(name());
    const Result<SingleInstance::Role> thirdRole = third.claim();
    ASSERT_TRUE(thirdRole);
    EXPECT_EQ(thirdRole.value(), SingleInstance::Role::Secondary);
    ASSERT_TRUE(waitFor([&] { return activations == 2; }));
}

// Each start's request reaches the running instance as that request; only a plain start
// brings it forward.
TEST_F(SingleInstanceTest, RemoteRequestsArriveAsTheirActions) {
    using Request = SingleInstance::Request;
    SingleInstance first(name());
    int activations = 0;
    std::vector<Request> remote;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    QObject::connect(&first, &SingleInstance::remoteRequested,
                     [&](Request request) { remote.push_back(request); });
    ASSERT_TRUE(first.claim(Request::TogglePause)) << "a request of the first start is its own to carry out";
    EXPECT_TRUE(remote.empty());

    // Each sender is destroyed before the next one claims, so a request must survive its sender.
    // The repeated ToggleRecording shows that equal requests are neither merged nor reordered.
    for (const Request request : {Request::ToggleRecording, Request::TogglePause, Request::ToggleRecording}) {
        SingleInstance next(name());
        const Result<SingleInstance::Role> role = next.claim(request);
        ASSERT_TRUE(role) << qPrintable(role.error().message);
        EXPECT_EQ(role.value(), SingleInstance::Role::Secondary);
    }
    ASSERT_TRUE(waitFor([&] { return remote.size() == 3; }));
    EXPECT_EQ(remote, (std::vector<Request>{Request::ToggleRecording, Request::TogglePause,
                                            Request::ToggleRecording}));
    EXPECT_EQ(activations, 0);
}

// The two files can be left independently: a run killed during its claim can leave the lock, one
// killed later leaves the socket alone.
struct Leftover {
    const char* name;
    bool socket;
    bool lock;
};

class SingleInstanceLeftovers : public SingleInstanceTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(SingleInstanceLeftovers, OfACrashedRunAreCleared) {
    if (GetParam().socket)
        leaveStaleSocket();
    if (GetParam().lock)
        leaveStaleLock();
    SingleInstance instance(name());
    // The dead owner has to be recognised within these three seconds; treating its lock as held
    // would make the claim fail.
    const Result<SingleInstance::Role> role = instance.claim(std::chrono::seconds(3));
    ASSERT_TRUE(role) << qPrintable(role.error().message);
    EXPECT_EQ(role.value(), SingleInstance::Role::Primary);
    EXPECT_FALSE(QFileInfo::exists(name() + QStringLiteral(".lock")))
        << "the lock is only held while claiming";

    // Becoming secondary needs an answer from the primary, so this shows that the cleared name is
    // really served and not just taken.
    SingleInstance next(name());
    const Result<SingleInstance::Role> nextRole = next.claim();
    ASSERT_TRUE(nextRole);
    EXPECT_EQ(nextRole.value(), SingleInstance::Role::Secondary);
}

INSTANTIATE_TEST_SUITE_P(Table, SingleInstanceLeftovers,
                         ::testing::Values(Leftover{"Socket", true, false}, Leftover{"Lock", false, true},
                                           Leftover{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The inner scope ends the instance before the last check, as its destructor is what takes the
// socket file away.
TEST_F(SingleInstanceTest, SocketGoesAwayWithTheInstance) {
    {
        SingleInstance instance(name());
        ASSERT_TRUE(instance.claim());
        EXPECT_TRUE(QFileInfo::exists(name()));
        EXPECT_EQ(QFileInfo(name()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
                  0)
            << "only the user may talk to the running instance";
    }
    EXPECT_FALSE(QFileInfo::exists(name()));
}

TEST_F(SingleInstanceTest, GarbageFromAClientIsIgnored) {
    SingleInstance first(name());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.claim());

    QLocalSocket intruder;
    intruder.connectToServer(name());
    ASSERT_TRUE(waitFor([&] { return intruder.state() == QLocalSocket::ConnectedState; }));
    // The 200 filler bytes form a first line that is no request. The "activate" on the second line
    // must not count, so a bad start spoils the whole connection.
    intruder.write(QByteArray(200, 'x') + "\nactivate\n");
    ASSERT_TRUE(waitFor([&] { return intruder.state() == QLocalSocket::UnconnectedState; }))
        << "the instance hangs up on a request it does not understand";
    EXPECT_EQ(activations, 0);

    // A proper start afterwards still gets through, so the bad client has not stopped the
    // listener.
    SingleInstance second(name());
    const Result<SingleInstance::Role> role = second.claim();
    ASSERT_TRUE(role);
    EXPECT_EQ(role.value(), SingleInstance::Role::Secondary);
    ASSERT_TRUE(waitFor([&] { return activations == 1; }));
}

// Clients that connect and say nothing: the instance holds only a few of them at any time
// (a flood must not use up the process's descriptors), and a request still gets through.
TEST_F(SingleInstanceTest, AFloodOfSilentClientsIsBoundedAndTheRemoteStillWorks) {
    SingleInstance first(name());
    std::vector<SingleInstance::Request> remote;
    QObject::connect(&first, &SingleInstance::remoteRequested,
                     [&](SingleInstance::Request request) { remote.push_back(request); });
    ASSERT_TRUE(first.claim());

    constexpr int kFlood = 300;
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<QLocalSocket>());
        flood.back()->connectToServer(name());
    }
    const auto stillHeld = [&] {
        return std::count_if(flood.begin(), flood.end(), [](const std::unique_ptr<QLocalSocket>& s) {
            return s->state() == QLocalSocket::ConnectedState;
        });
    };
    // Every one of them was accepted once (none is left connecting), and most were let go long
    // before the seconds a silent client is given have passed.
    ASSERT_TRUE(waitFor(
        [&] {
        const bool settled = std::none_of(flood.begin(), flood.end(), [](const std::unique_ptr<QLocalSocket>& s) {
            return s->state() == QLocalSocket::ConnectingState;
        });
        return settled && stillHeld() <= SingleInstance::kMostClients;
        },
        std::chrono::seconds(2)))
        << stillHeld() << " silent clients held";

    SingleInstance next(name());
    const Result<SingleInstance::Role> role = next.claim(SingleInstance::Request::ToggleRecording);
    ASSERT_TRUE(role) << qPrintable(role.error().message);
    EXPECT_EQ(role.value(), SingleInstance::Role::Secondary);
    ASSERT_TRUE(waitFor([&] { return remote.size() == 1; }));
    EXPECT_LE(stillHeld(), SingleInstance::kMostClients);
}

TEST_F(SingleInstanceTest, InstanceThatDoesNotAnswerIsReportedNotReplaced) {
    // Listens but never replies, like a hung process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name());
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog the kernel completes connections although nobody accepts them. The claim
    // therefore connects and waits in vain for a reply, unlike with a stale socket, where
    // connecting fails at once.
    ASSERT_EQ(::listen(fd, 4), 0);

    SingleInstance instance(name());
    // The wait uses up its full limit here, so a short one keeps the test quick.
    const Result<SingleInstance::Role> role = instance.claim(std::chrono::milliseconds(300));
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error().message,
              QStringLiteral("Lumora is already running but does not respond. Quit it and try again."));
    EXPECT_TRUE(SingleInstance::isHeldByAnotherInstance(role.error())) << "this start must not run";
    EXPECT_TRUE(QFileInfo::exists(name())) << "the running instance's socket must stay";
    ::close(fd);
}

TEST(SingleInstance, DefaultNameIsPerUserAndDisplay) {
    QTemporaryDir runtime;
    // Mode 0700 is what the XDG specification demands of a runtime directory.
    ASSERT_TRUE(
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("DISPLAY", ":7.0");
    // Colon, slash and hyphen turn into underscores while the dot stays, so ":7.0" becomes "_7.0".
    // A slash in the display name thus cannot add a directory level to the path.
    EXPECT_EQ(SingleInstance::defaultServerName(), runtime.filePath(QStringLiteral("lumora-_7.0.instance")));
    qputenv("DISPLAY", "host/unix:3");
    EXPECT_EQ(SingleInstance::defaultServerName(),
              runtime.filePath(QStringLiteral("lumora-host_unix_3.instance")));
    // Without a display the separating hyphen goes too, which leaves plain "lumora.instance".
    qunsetenv("DISPLAY");
    EXPECT_EQ(SingleInstance::defaultServerName(), runtime.filePath(QStringLiteral("lumora.instance")));
    // A Wayland session is named by its compositor's socket.
    EXPECT_EQ(SingleInstance::serverNameFor(QStringLiteral("wayland-1")),
              runtime.filePath(QStringLiteral("lumora-wayland_1.instance")));
    EXPECT_EQ(SingleInstance::serverNameFor(QStringLiteral("/run/user/1000/wayland-0")),
              runtime.filePath(QStringLiteral("lumora-_run_user_1000_wayland_0.instance")));
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("DISPLAY", savedDisplay);
}

// Two real processes, as two starts of Lumora are.
class SingleInstanceProcesses : public SingleInstanceTest {
protected:
    // The path is a macro that the build has to define. It names the probe program, which prints
    // its role as its first line.
    static QString probe() { return QStringLiteral(INSTANCE_PROBE_PATH); }

    // Returns once the child has reported its role, so the name is already claimed when the test
    // goes on.
    void startPrimary(QProcess& process) {
        process.start(probe(), {name()});
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                // Waits in slices of 10 ms for output. peek leaves the text in the buffer, so a
                // test can still read the complete output later, and the newline in the comparison
                // makes sure the whole line has come.
                process.waitForReadyRead(10);
                return process.peek(64).startsWith("primary\n");
            },
            std::chrono::seconds(20)))
            << process.readAllStandardError().constData();
    }
};

TEST_F(SingleInstanceProcesses, SecondStartActivatesTheRunningOneAndExitsZero) {
    QProcess first;
    startPrimary(first);

    QProcess second;
    second.start(probe(), {name()});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("secondary\n"));

    // The probe quits when it is activated, so its exit already shows that the request arrived.
    // The output still includes the line that startPrimary peeked at.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(first.readAllStandardOutput(), QByteArray("primary\nactivated\n"));
}

TEST_F(SingleInstanceProcesses, StartAfterACrashBecomesTheRunningInstance) {
    QProcess crashed;
    startPrimary(crashed);
    // On Unix this is SIGKILL, which cannot be caught, so no destructor runs to remove the socket.
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(name())) << "a killed instance leaves its socket behind";

    QProcess next;
    // Passes only if the new process replaced the dead one's socket and became primary. The third
    // probe then ends it through an ordinary activation.
    startPrimary(next);
    QProcess activate;
    activate.start(probe(), {name()});
    ASSERT_TRUE(activate.waitForFinished(20000));
    EXPECT_EQ(activate.readAllStandardOutput(), QByteArray("secondary\n"));
    ASSERT_TRUE(next.waitForFinished(20000));
}

} // namespace
