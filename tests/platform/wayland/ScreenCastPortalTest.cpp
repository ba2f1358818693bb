// The portal client against the fake ScreenCast portal on the private session bus.

#include "platform/wayland/ScreenCastPortal.h"
#include "platform/wayland/ScreenCastClient.h"

#include "FakePortal.h"
#include "PrivateSessionBus.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The portal client is blocking only off its own thread; the test thread is such a thread but
// also runs the Qt loop the fake portal's QProcess needs, so blocking calls run on a helper.
template <typename F> auto offThread(F&& f) {
    // The policy is forced: by default the call may be deferred, and then it would never report
    // ready and would finally run on this thread, stalling the loop it depends on.
    auto future = std::async(std::launch::async, std::forward<F>(f));
    waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s);
    return future.get();
}

// The response is the number the portal answers with: 0 for success, 1 for a cancelled dialog, 2
// for any other end. The message part is looked at only when the outcome is not a grant.
struct ResponseCase {
    const char* name;
    uint dialogResponse;
    ScreenCastOutcome::Kind expected;
    const char* messagePart;
};

class PortalResponses : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(PortalResponses, EndAsTheDialogWasAnswered) {
    const ResponseCase& c = GetParam();
    FakePortal portal;
    ASSERT_TRUE(portal.running());
    // The fake has to be set up before the start, since the request and its answer both happen
    // inside that one blocking call.
    portal.setDialogResponse(c.dialogResponse);
    portal.setStream(42, 0, 0, 1280, 720);
    ScreenCastClient client;
    const ScreenCastOutcome outcome = offThread([&] { return client.startBlocking({}); });
    EXPECT_EQ(outcome.kind, c.expected) << outcome.error.message.toStdString();
    if (c.expected == ScreenCastOutcome::Kind::granted) {
        ASSERT_EQ(outcome.grant.streams.size(), 1u);
        EXPECT_EQ(outcome.grant.streams[0].node, 42u);
        EXPECT_EQ(outcome.grant.streams[0].size, QSize(1280, 720));
        EXPECT_EQ(outcome.grant.streams[0].position, QPoint(0, 0));
        EXPECT_TRUE(outcome.grant.restoreToken.has_value());
        // A grant leaves its session open, because the PipeWire remote is opened through it next.
        // It ends only when the client closes it.
        EXPECT_EQ(portal.openSessions(), 1u);
        const Result<int> fd =
            offThread([&] { return client.openPipeWireRemoteBlocking(outcome.grant.session); });
        ASSERT_TRUE(fd) << fd.error().message.toStdString();
        ::close(fd.value());
        client.closeSession(outcome.grant.session);
        // The fake is a separate process, so its count is polled instead of being read once right
        // after the call.
        EXPECT_TRUE(waitFor([&] { return portal.openSessions() == 0; }));
    } else {
        EXPECT_TRUE(outcome.error.message.contains(QLatin1String(c.messagePart)))
            << outcome.error.message.toStdString();
        // A session the dialog refused is closed, not left behind in the portal.
        EXPECT_TRUE(waitFor([&] { return portal.openSessions() == 0; }));
    }
    // Checked for refusals too: the sources are selected before the dialog is answered, so the
    // options are the same for all three answers.
    const QVariantMap select = portal.lastSelectOptions();
    EXPECT_EQ(select.value(QStringLiteral("types")).toUInt(), 1u);        // a monitor
    EXPECT_EQ(select.value(QStringLiteral("persist_mode")).toUInt(), 2u); // until revoked
    EXPECT_EQ(select.value(QStringLiteral("cursor_mode")).toUInt(), 2u);  // embedded preferred
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalResponses,
    ::testing::Values(ResponseCase{"Granted", 0, ScreenCastOutcome::Kind::granted, ""},
                      ResponseCase{"CancelledByTheUser", 1, ScreenCastOutcome::Kind::cancelled, "cancelled"},
                      ResponseCase{"Failed", 2, ScreenCastOutcome::Kind::failed, "refused"}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

TEST(ScreenCastPortal, ChoosesTheCursorModeFromWhatThePortalOffers) {
    struct Case {
        uint32_t available;
        std::optional<CursorMode> chosen;
    };
    // The offer is a set of bits: 1 hidden, 2 embedded, 4 metadata. So 5 is 4 + 1, which lacks
    // embedded, and metadata wins over hidden. With no bit set there is no mode to name.
    const Case cases[] = {
        {7, CursorMode::embedded},                    // GNOME: hidden, embedded, metadata
        {3, CursorMode::embedded},                    // wlroots: hidden, embedded
        {5, CursorMode::metadata},                    // no embedded: we draw it
        {1, CursorMode::hidden},   {0, std::nullopt}, // an old portal: not asked for at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(preferredCursorMode(c.available), c.chosen) << c.available;

    FakePortal portal;
    ASSERT_TRUE(portal.running());
    // The same choice again, now through a whole start: the portal offers 5, the grant reports
    // metadata, and the request must have carried that mode's bit, 4.
    portal.setCursorModes(5);
    ScreenCastClient client;
    const ScreenCastOutcome outcome = offThread([&] { return client.startBlocking({}); });
    ASSERT_EQ(outcome.kind, ScreenCastOutcome::Kind::granted);
    EXPECT_EQ(outcome.grant.cursorMode, CursorMode::metadata);
    EXPECT_EQ(portal.lastSelectOptions().value(QStringLiteral("cursor_mode")).toUInt(), 4u);
}

TEST(ScreenCastPortal, ARestoreTokenStartsWithoutADialogAndAStaleOneAsksAgain) {
    FakePortal portal;
    ASSERT_TRUE(portal.running());
    ScreenCastClient client;
    const ScreenCastOutcome first = offThread([&] { return client.startBlocking({}); });
    ASSERT_EQ(first.kind, ScreenCastOutcome::Kind::granted);
    ASSERT_TRUE(first.grant.restoreToken);
    // The count runs over the portal's whole life, so the later checks compare totals: still 1
    // after the restored start, 2 after the stale one.
    EXPECT_EQ(portal.dialogCount(), 1u);
    client.closeSession(first.grant.session);

    const ScreenCastOutcome restored =
        offThread([&] { return client.startBlocking({first.grant.restoreToken}); });
    ASSERT_EQ(restored.kind, ScreenCastOutcome::Kind::granted);
    EXPECT_EQ(portal.dialogCount(), 1u) << "a valid token shows no dialog";
    EXPECT_EQ(portal.lastSelectOptions().value(QStringLiteral("restore_token")).toString(),
              *first.grant.restoreToken);
    ASSERT_TRUE(restored.grant.restoreToken);
    // Each start hands back a new token in place of the one it used up, so whoever stores tokens
    // has to replace the old one every time.
    EXPECT_NE(*restored.grant.restoreToken, *first.grant.restoreToken) << "tokens are good for one start";
    client.closeSession(restored.grant.session);

    // The first token was spent by the restored start. Giving it again is no error: the start is
    // still granted, but only after a new dialog.
    const ScreenCastOutcome stale =
        offThread([&] { return client.startBlocking({first.grant.restoreToken}); });
    EXPECT_EQ(stale.kind, ScreenCastOutcome::Kind::granted);
    EXPECT_EQ(portal.dialogCount(), 2u) << "a used token brings the dialog back";
}

TEST(ScreenCastPortal, WithoutAPortalOnTheBusFailsAtOnceWithAMessage) {
    // No fake portal is created in this test, so nobody on the private bus answers to the portal's
    // name.
    ScreenCastClient client;
    const auto started = std::chrono::steady_clock::now();
    const ScreenCastOutcome outcome = offThread([&] { return client.startBlocking({}); });
    EXPECT_EQ(outcome.kind, ScreenCastOutcome::Kind::failed);
    EXPECT_TRUE(outcome.error.message.contains(QLatin1String("desktop portal")))
        << outcome.error.message.toStdString();
    // Far below the time a person is given to answer, which shows that the failure did not come
    // from waiting for a dialog.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ScreenCastPortal, ADialogNobodyAnswersEndsWhenCancelledOrAtItsBound) {
    FakePortal portal;
    ASSERT_TRUE(portal.running());
    // With this value the fake shows its dialog and never answers it.
    portal.setDialogResponse(99);
    ScreenCastClient client;

    std::promise<ScreenCastOutcome> answered;
    // Returns at once and reports through the callback. A promise can be fulfilled only once, so a
    // second report would throw.
    client.start({}, [&](ScreenCastOutcome o) { answered.set_value(std::move(o)); });
    std::future<ScreenCastOutcome> outcome = answered.get_future();
    // Cancelling is held back until the dialog is up, so that it meets a start that is really
    // waiting for an answer.
    ASSERT_TRUE(waitFor([&] { return portal.dialogCount() == 1u; }));
    client.cancelPending();
    ASSERT_TRUE(waitFor([&] { return outcome.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(outcome.get().kind, ScreenCastOutcome::Kind::cancelled);

    // The shorter limits count for the next start. The dialog still gets no answer, so that start
    // can end only by running out of time, and it must say so and not pass for a cancellation.
    client.setTimeouts(2s, 300ms);
    const ScreenCastOutcome timedOut = offThread([&] { return client.startBlocking({}); });
    EXPECT_EQ(timedOut.kind, ScreenCastOutcome::Kind::failed);
    EXPECT_TRUE(timedOut.error.message.contains(QLatin1String("did not answer")))
        << timedOut.error.message.toStdString();
    // Zero covers both starts: neither the cancelled nor the timed-out one may leave its session
    // behind.
    EXPECT_TRUE(waitFor([&] { return portal.openSessions() == 0; }));
}

TEST(ScreenCastPortal, TellsTheWatcherWhenThePortalClosesASession) {
    FakePortal portal;
    ASSERT_TRUE(portal.running());
    ScreenCastClient client;
    const ScreenCastOutcome outcome = offThread([&] { return client.startBlocking({}); });
    ASSERT_EQ(outcome.kind, ScreenCastOutcome::Kind::granted);
    // Atomic because the callback need not run on the test thread, which polls the counter
    // meanwhile.
    std::atomic<int> closed{0};
    client.watchSession(outcome.grant.session, [&](const Error&) { ++closed; });
    portal.closeAllSessions();
    EXPECT_TRUE(waitFor([&] { return closed.load() == 1; }));

    // A session we close ourselves is not reported.
    const ScreenCastOutcome second = offThread([&] { return client.startBlocking({}); });
    ASSERT_EQ(second.kind, ScreenCastOutcome::Kind::granted);
    std::atomic<int> secondClosed{0};
    client.watchSession(second.grant.session, [&](const Error&) { ++secondClosed; });
    client.closeSession(second.grant.session);
    // Waits until the portal has really dropped the session; checking the counter sooner could
    // pass merely because nothing had happened yet.
    EXPECT_TRUE(waitFor([&] { return portal.openSessions() == 0; }));
    EXPECT_EQ(secondClosed.load(), 0);
}

struct LossCase {
    const char* name;
    bool busDies; // false: only the portal's process does
    const char* messagePart;
};

class DesktopLosses : public ::testing::TestWithParam<LossCase> {};

// Neither a dead portal nor a dropped bus connection sends a Closed signal: both are noticed by
// themselves, end the watched session and fail the start that waits for a dialog, well before
// the start's three-minute bound.
TEST_P(DesktopLosses, EndTheSessionsAndAPendingStartAtOnce) {
    const LossCase& c = GetParam();
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.running());
    ScreenCastClient client(bus.address());
    const ScreenCastOutcome outcome = offThread([&] { return client.startBlocking({}); });
    ASSERT_EQ(outcome.kind, ScreenCastOutcome::Kind::granted);
    std::mutex mutex;
    std::optional<Error> why;
    client.watchSession(outcome.grant.session, [&](const Error& error) {
        std::lock_guard lock(mutex);
        why = error;
    });
    portal.setDialogResponse(99); // the next start waits for a person who never answers
    std::atomic<bool> pendingEnded{false};
    ScreenCastOutcome pending = ScreenCastOutcome::cancelled();
    client.start({}, [&](ScreenCastOutcome o) {
        pending = std::move(o);
        pendingEnded = true;
    });
    ASSERT_TRUE(waitFor([&] { return portal.dialogCount() == 2; }));

    if (c.busDies)
        bus.kill();
    else
        portal.kill();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return why.has_value() && pendingEnded.load();
    }));
    EXPECT_TRUE(why->message.contains(QLatin1String(c.messagePart))) << why->message.toStdString();
    EXPECT_EQ(pending.kind, ScreenCastOutcome::Kind::failed);
    EXPECT_TRUE(pending.error.message.contains(QLatin1String(c.messagePart)))
        << pending.error.message.toStdString();

    if (c.busDies) {
        // Qt never makes a lost connection again: later starts say so instead of waiting.
        const auto started = std::chrono::steady_clock::now();
        const ScreenCastOutcome again = offThread([&] { return client.startBlocking({}); });
        EXPECT_EQ(again.kind, ScreenCastOutcome::Kind::failed);
        EXPECT_TRUE(again.error.message.contains(QLatin1String("message bus")))
            << again.error.message.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopLosses,
    ::testing::Values(LossCase{"PortalDies", false, "portal went away"},
                      LossCase{"BusConnectionDrops", true, "message bus was lost"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

} // namespace
