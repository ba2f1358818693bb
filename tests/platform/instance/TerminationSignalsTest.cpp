/*
 * Raises real termination signals in the test process and checks that the watcher turns them into
 * Qt signals on the main thread. The handler only passes the number on and the event loop emits it
 * later, so the tests wait before they look at results. While a watcher lives it holds the
 * process-wide signal dispositions, so each test depends on the previous watcher being gone.
 */
#include "platform/instance/TerminationSignals.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <unistd.h>

namespace {

struct Received {
    std::vector<int> numbers;
    int offMainThread = 0;
};

// No context object is given, so the lambda runs in whichever thread emits. That is what lets the
// thread check notice a signal emitted from the wrong one.
void record(TerminationSignals& watcher, Received& received) {
    QObject::connect(&watcher, &TerminationSignals::terminationRequested, [&received](int signalNumber) {
        received.numbers.push_back(signalNumber);
        if (QThread::currentThread() != qApp->thread())
            ++received.offMainThread;
    });
}

TEST(TerminationSignals, EachSignalArrivesOnceOnTheMainThread) {
    Result<std::unique_ptr<TerminationSignals>> watcher = TerminationSignals::install();
    ASSERT_TRUE(watcher) << qPrintable(watcher.error().message);
    Received received;
    record(*watcher.value(), received);

    // SIGTERM comes twice because a repeat has to be reported again. raise() returns after the
    // handler has run, so no signal is still pending when the next is raised and none is merged by
    // the kernel.
    const std::vector<int> raised{SIGTERM, SIGINT, SIGHUP, SIGTERM};
    for (int signalNumber : raised)
        ASSERT_EQ(std::raise(signalNumber), 0);
    EXPECT_TRUE(received.numbers.empty()) << "nothing is emitted inside the signal handler";
    // One socket pair carries them in order: once the last arrived, any duplicate would have too.
    ASSERT_TRUE(waitFor([&] { return received.numbers.size() >= raised.size(); }));
    // The wait above accepts a surplus, and this extra round lets one show up before the exact
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.numbers, raised);
    EXPECT_EQ(received.offMainThread, 0);
}

TEST(TerminationSignals, SignalSentToAnotherThreadStillArrivesOnTheMainThread) {
    Result<std::unique_ptr<TerminationSignals>> watcher = TerminationSignals::install();
    ASSERT_TRUE(watcher);
    Received received;
    record(*watcher.value(), received);

    // A thread that blocks nothing may be the one the kernel picks; point the signal at it.
    std::thread worker([] { ::pthread_kill(::pthread_self(), SIGTERM); });
    // After the join the handler has already run in the worker, so what arrives below has crossed
    // from one thread to another.
    worker.join();
    ASSERT_TRUE(waitFor([&] { return received.numbers.size() == 1; }));
    EXPECT_EQ(received.numbers.front(), SIGTERM);
    EXPECT_EQ(received.offMainThread, 0);
}

TEST(TerminationSignals, OneWatcherAtATimeAndDispositionsComeBack) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        // The refused second install must leave the first watcher's handler in place. The end of
        // the scope then has to bring back the one that was there before.
        Result<std::unique_ptr<TerminationSignals>> first = TerminationSignals::install();
        ASSERT_TRUE(first);
        Result<std::unique_ptr<TerminationSignals>> second = TerminationSignals::install();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, QStringLiteral("Termination signals are already watched."));
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    Result<std::unique_ptr<TerminationSignals>> again = TerminationSignals::install();
    ASSERT_TRUE(again) << "a new watcher may start once the old one is gone";
}

TEST(TerminationSignals, ReceiverMayDestroyTheWatcher) {
    Result<std::unique_ptr<TerminationSignals>> installed = TerminationSignals::install();
    ASSERT_TRUE(installed);
    std::unique_ptr<TerminationSignals> watcher = std::move(installed.value());
    int calls = 0;
    QObject::connect(watcher.get(), &TerminationSignals::terminationRequested, [&](int) {
        ++calls;
        watcher.reset();
    });
    ASSERT_EQ(std::raise(SIGINT), 0);
    // Both signals are waiting before the event loop runs. The receiver of the first destroys the
    // watcher in the middle of its own emission, and the second must then be dropped, so calls
    // stays at 1.
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_TRUE(waitFor([&] { return !watcher; }));
    EXPECT_EQ(calls, 1);
}

} // namespace
