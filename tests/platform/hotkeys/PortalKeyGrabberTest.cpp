// The shortcuts portal backend against a fake portal on a private session bus.
#include "platform/hotkeys/PortalKeyGrabber.h"
#include "platform/hotkeys/HotKeyRegistry.h"

#include "FakePortalProcess.h"
#include "PrivateSessionBus.h"
#include "WaitFor.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using State = PortalKeyGrabber::State;

// Maps hot-key ids to the portal's shortcut ids and descriptions. Id 3, which one test registers,
// has no entry and is bound all the same.
const std::map<std::uint32_t, PortalKeyGrabber::Shortcut> kNames{
    {1, {QStringLiteral("toggle-recording"), QStringLiteral("Start or stop recording")}},
    {2, {QStringLiteral("toggle-pause"), QStringLiteral("Pause or resume recording")}}};

// Gives each test its own bus, connection, fake portal and registry. A test calls startPortal
// first and registerBoth second, then waits for settled or Bound, because binding takes several
// messages that arrive only while the event loop runs. Leaving out startPortal is how the case
// without a portal is made.
class PortalKeyGrabberTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "no private bus";
        connection =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), connectionName()));
        ASSERT_TRUE(connection->isConnected());
    }
    void TearDown() override {
        // The registry goes first because its grabber still uses the connection, for instance to
        // close the session. The connection name is then released, as the next test connects to a
        // new bus under the same name.
        registry.reset();
        connection.reset();
        QDBusConnection::disconnectFromBus(connectionName());
    }

    void startPortal(const QStringList& arguments = {}) {
        portal = std::make_unique<FakePortalProcess>(QStringLiteral(FAKE_PORTAL_PATH), bus, arguments);
        ASSERT_TRUE(portal->waitUntilReady());
    }

    // The registry as the launch sets it up: both hot keys, one after the other.
    void registerBoth() {
        auto owned = std::make_unique<PortalKeyGrabber>(*connection, kNames);
        // Kept for looking at the state only; the registry owns the object, so the pointer dangles
        // once the registry is reset.
        grabber = owned.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(owned));
        // Set before the first registration so that no change goes uncounted. The two
        // registrations below follow without the event loop turning in between, which lets them
        // share one bind request.
        registry->setBindingsChangedHandler([this] { ++bindingChanges; });
        registry->registerHotKey(1, Qt::CTRL | Qt::ALT | Qt::Key_R, [this] { pressed.push_back(1); });
        registry->registerHotKey(2, Qt::CTRL | Qt::ALT | Qt::Key_P, [this] { pressed.push_back(2); });
    }

    // True for failure as well as success: it only says that no request is under way, so callers
    // check the state afterwards.
    bool settled() const {
        return grabber->state() != State::CreatingSession && grabber->state() != State::Binding;
    }

    static QString connectionName() { return QStringLiteral("portal-key-grabber-test"); }

    // Declared first and so destroyed last, after the portal process that talks over it.
    PrivateSessionBus bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<FakePortalProcess> portal;
    std::unique_ptr<HotKeyRegistry> registry;
    PortalKeyGrabber* grabber = nullptr;
    std::vector<std::uint32_t> pressed;
    int bindingChanges = 0;
};

// Follows the trigger through the whole round trip: the grabber asks for "CTRL+ALT+r", the fake
// portal answers with "Ctrl+Alt+R", and the registry reports that answer and not its own text.
TEST_F(PortalKeyGrabberTest, BindsBothInOneRequestWithPreferredTriggersAndShowsWhatTheDesktopBound) {
    startPortal();
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return settled(); })) << "the portal never answered";
    ASSERT_EQ(grabber->state(), State::Bound) << qPrintable(grabber->failure());
    EXPECT_TRUE(
        portal->waitForLine(QStringLiteral("shortcut toggle-recording CTRL+ALT+r Start or stop recording")));
    EXPECT_TRUE(
        portal->waitForLine(QStringLiteral("shortcut toggle-pause CTRL+ALT+p Pause or resume recording")));
    // Exactly one such line means one request for both keys. The portal prints it ahead of the
    // shortcut lines awaited above, so it has arrived by now.
    EXPECT_EQ(portal->lines().count(QStringLiteral("bind 2")), 1) << qPrintable(portal->lines().join('\n'));
    EXPECT_EQ(registry->trigger(1), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(registry->trigger(2), QStringLiteral("Ctrl+Alt+P"));
    EXPECT_GE(bindingChanges, 1);

    // A registration after the bind binds the whole set again.
    registry->registerHotKey(3, Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_T, [] {});
    ASSERT_TRUE(portal->waitForLine(QStringLiteral("bind 3")));
    // The "bind 3" line is printed before the portal answers, so the trigger has to be awaited
    // separately.
    ASSERT_TRUE(waitFor([&] { return registry->trigger(3).has_value(); }));
    EXPECT_EQ(registry->trigger(3), QStringLiteral("Ctrl+Alt+Shift+T"));
    EXPECT_EQ(registry->trigger(1), QStringLiteral("Ctrl+Alt+R"));
}

// A Response handled before its call's reply: that late reply must not take the next request's
// place, or the bind's answer is never heard.
TEST_F(PortalKeyGrabberTest, AnAnswerThatOvertakesItsCallsReplyStillLeadsToTheBinding) {
    startPortal({QStringLiteral("--response-first")});
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(grabber->state(), State::Bound) << qPrintable(grabber->failure());
    EXPECT_EQ(registry->trigger(1), QStringLiteral("Ctrl+Alt+R"));
}

TEST_F(PortalKeyGrabberTest, ActivatedRunsTheCallbackOfItsShortcutOnlyForOurSession) {
    startPortal();
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return grabber->state() == State::Bound; }));

    // The order uses a shortcut id that is really bound, so the foreign session is the only reason
    // to ignore it.
    portal->send(QStringLiteral("activate-other toggle-pause")); // another application's session
    portal->send(QStringLiteral("activate no-such-shortcut"));
    portal->send(QStringLiteral("activate toggle-pause"));
    ASSERT_TRUE(waitFor([&] { return !pressed.empty(); }));
    portal->send(QStringLiteral("activate toggle-recording"));
    ASSERT_TRUE(waitFor([&] { return pressed.size() == 2; }));
    // Signals on one connection arrive in order: the ignored ones were seen before the first press.
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{2, 1}));
}

TEST_F(PortalKeyGrabberTest, ARebindingInTheDesktopsSettingsIsFollowed) {
    startPortal();
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return grabber->state() == State::Bound; }));
    // Binding has already raised the counter, so the test compares with this value and not with
    // zero.
    const int before = bindingChanges;

    portal->send(QStringLiteral("change toggle-recording Shift+F9"));
    ASSERT_TRUE(waitFor([&] { return registry->trigger(1) == QStringLiteral("Shift+F9"); }));
    EXPECT_EQ(registry->trigger(2), QStringLiteral("Ctrl+Alt+P")) << "a change names only what changed";
    EXPECT_GT(bindingChanges, before);
}

// What ends a bound session: nothing (it never got bound), the desktop, or the bus itself.
enum class AfterBound { Nothing, PortalCloses, BusDies };

struct Outcome {
    const char* name;
    bool portal;           // a portal on the bus at all
    QStringList arguments; // for the fake portal
    AfterBound afterBound;
    State state;
};

class PortalKeyGrabberOutcomes : public PortalKeyGrabberTest,
                                 public ::testing::WithParamInterface<Outcome> {};

// Whatever goes wrong, nothing is bound, nothing is pressed, and the reason is kept for the log.
TEST_P(PortalKeyGrabberOutcomes, LeaveNoShortcutBound) {
    const Outcome& c = GetParam();
    if (c.portal)
        startPortal(c.arguments);
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    if (c.afterBound != AfterBound::Nothing) {
        ASSERT_EQ(grabber->state(), State::Bound);
        ASSERT_TRUE(registry->trigger(1));
        const int before = bindingChanges;
        if (c.afterBound == AfterBound::BusDies)
            bus.kill();
        else
            portal->send(QStringLiteral("close"));
        ASSERT_TRUE(waitFor([&] { return grabber->state() != State::Bound; }));
        EXPECT_GT(bindingChanges, before) << "the panel must learn that nothing is bound any more";
    }
    EXPECT_EQ(grabber->state(), c.state);
    EXPECT_FALSE(grabber->failure().isEmpty());
    EXPECT_FALSE(registry->trigger(1));
    EXPECT_FALSE(registry->trigger(2));
    EXPECT_TRUE(pressed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortalKeyGrabberOutcomes,
    ::testing::Values(
        Outcome{"NoPortal", false, {}, AfterBound::Nothing, State::Unavailable},
        Outcome{"UserDeclined", true, {QStringLiteral("--decline")}, AfterBound::Nothing, State::Failed},
        Outcome{"DesktopClosedTheSession", true, {}, AfterBound::PortalCloses, State::Failed},
        Outcome{"BusConnectionDropped", true, {}, AfterBound::BusDies, State::Unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortalKeyGrabberTest, GoingAwayClosesTheSession) {
    startPortal();
    registerBoth();
    ASSERT_TRUE(waitFor([&] { return grabber->state() == State::Bound; }));
    // Destroys the grabber along with the registry while the connection is still open, so the
    // Close call can reach the portal, which reports it with the line awaited next.
    registry.reset();
    EXPECT_TRUE(portal->waitForLine(QStringLiteral("closed-by-client")));
}

} // namespace
