/*
 * Tests the registry that ties hot-key ids to callbacks, using a fake grabber in place of the
 * desktop. Registering passes the id and keys to the grabber and stores both the callback and the
 * grab's outcome. A press enters through the handler the registry installed, or through
 * handlePress, and the callback then runs from the main thread's event queue. Tests therefore have
 * to turn the event loop, with waitFor or drainMainQueue, before they can judge what ran.
 */
#include "platform/hotkeys/HotKeyRegistry.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

constexpr QKeyCombination kCtrlAltR = Qt::CTRL | Qt::ALT | Qt::Key_R;
constexpr QKeyCombination kCtrlAltP = Qt::CTRL | Qt::ALT | Qt::Key_P;
constexpr QKeyCombination kCtrlAltT = Qt::CTRL | Qt::ALT | Qt::Key_T;

// Stands in for the desktop: grants every combination except those "held by another
// application", and lets the test press a registered id.
class FakeKeyGrabber final : public KeyGrabber {
public:
    // Lives outside the grabber because the registry takes ownership of the grabber; the test
    // keeps its view of the calls and its means to press keys here.
    struct Log {
        int hooksInstalled = 0;
        std::vector<std::pair<std::uint32_t, QKeyCombination>> grabs;
        // Matched by key alone; modifiers are not looked at.
        std::set<Qt::Key> heldElsewhere;
        PressHandler press;
    };

    explicit FakeKeyGrabber(Log& log)
        : m_log(log) {}

    void installPressHandler(PressHandler handler) override {
        // Counted so that a test can tell that a second registration does not install the handler
        // again.
        ++m_log.hooksInstalled;
        m_log.press = std::move(handler);
    }

    std::optional<KeyGrab> grab(std::uint32_t id, QKeyCombination keys) override {
        // Logged before the refusal, so refused attempts show up in the list as well.
        m_log.grabs.emplace_back(id, keys);
        if (m_log.heldElsewhere.count(keys.key()))
            return std::nullopt;
        return KeyGrab{{static_cast<std::uint8_t>(keys.key())}, 0};
    }

    std::optional<QString> trigger(std::uint32_t) const override { return std::nullopt; }
    void installBindingsChangedHandler(std::function<void()>) override {}

private:
    Log& m_log;
};

// Lets everything already posted to the main queue run.
void drainMainQueue() {
    // Queued calls to one thread run in the order they were posted, so once this one has run,
    // those posted before it have run too. That makes it possible to assert that something did not
    // happen.
    bool reached = false;
    QMetaObject::invokeMethod(
        qApp, [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return reached; }));
}

class HotKeyRegistryTest : public ::testing::Test {
protected:
    // Declared before the registry, so it is destroyed after it; the grabber holds a reference to
    // it.
    FakeKeyGrabber::Log log;
    HotKeyRegistry registry{std::make_unique<FakeKeyGrabber>(log)};
};

TEST_F(HotKeyRegistryTest, PressRunsTheCallbackLaterOnTheMainThread) {
    int runs = 0;
    bool onMainThread = false;
    ASSERT_TRUE(registry.registerHotKey(1, kCtrlAltR, [&] {
        ++runs;
        onMainThread = QThread::currentThread() == qApp->thread();
    }));
    // Calls the handler directly, as event dispatch would. The count must still be zero afterwards
    // because the event loop has not turned yet.
    log.press(1);
    EXPECT_EQ(runs, 0) << "the callback must not run inside the event dispatch";
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));
    EXPECT_TRUE(onMainThread);
    // Would reveal a second run queued by the same press.
    drainMainQueue();
    EXPECT_EQ(runs, 1);
}

TEST_F(HotKeyRegistryTest, PressFromAnotherThreadStillRunsOnTheMainThread) {
    bool onMainThread = false;
    int runs = 0;
    registry.registerHotKey(2, kCtrlAltP, [&] {
        ++runs;
        onMainThread = QThread::currentThread() == qApp->thread();
    });
    std::unique_ptr<QThread> thread(QThread::create([&] { log.press(2); }));
    thread->start();
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));
    // The thread must have finished before its QThread object is destroyed; Qt aborts the program
    // otherwise.
    thread->wait();
    EXPECT_TRUE(onMainThread);
}

// Callbacks are keyed by id, so the second replaces the first, while grab results are appended,
// one per registration.
TEST_F(HotKeyRegistryTest, RegisteringAnIdTwiceKeepsOneCallbackAndTwoReferences) {
    int first = 0;
    int second = 0;
    registry.registerHotKey(1, kCtrlAltR, [&] { ++first; });
    registry.registerHotKey(1, kCtrlAltP, [&] { ++second; });
    EXPECT_EQ(registry.handlers().size(), 1u);
    EXPECT_EQ(registry.refs().size(), 2u);
    EXPECT_EQ(log.hooksInstalled, 1);
    log.press(1);
    ASSERT_TRUE(waitFor([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
}

TEST_F(HotKeyRegistryTest, IdsWithoutCallbackDoNothing) {
    int runs = 0;
    registry.registerHotKey(1, kCtrlAltR, [&] { ++runs; });
    registry.registerHotKey(3, kCtrlAltT, nullptr);
    log.press(7); // never registered
    log.press(3); // registered without a callback
    drainMainQueue();
    EXPECT_EQ(runs, 0);
    // Shows that the two ignored presses left the registry working.
    log.press(1);
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));
}

TEST_F(HotKeyRegistryTest, RefusedGrabIsStoredAsAbsentAndNotAnError) {
    log.heldElsewhere.insert(Qt::Key_P);
    EXPECT_TRUE(registry.registerHotKey(1, kCtrlAltR, [] {}));
    EXPECT_FALSE(registry.registerHotKey(2, kCtrlAltP, [] {}));
    // Results are stored in order of registration, so index 1 is the refused grab. Its callback is
    // kept all the same.
    ASSERT_EQ(registry.refs().size(), 2u);
    EXPECT_TRUE(registry.refs()[0].has_value());
    EXPECT_FALSE(registry.refs()[1].has_value());
    EXPECT_EQ(registry.handlers().count(2), 1u);
    EXPECT_EQ(log.grabs,
              (std::vector<std::pair<std::uint32_t, QKeyCombination>>{{1, kCtrlAltR}, {2, kCtrlAltP}}));
}

// The inner registration overwrites the stored callback while that callback is executing, so the
// registry has to run something that survives the replacement. Two stored results show that the
// inner call went through.
TEST_F(HotKeyRegistryTest, CallbackMayReplaceItselfWhileRunning) {
    int replaced = 0;
    registry.registerHotKey(1, kCtrlAltR,
                            [&] { registry.registerHotKey(1, kCtrlAltR, [&] { ++replaced; }); });
    log.press(1);
    ASSERT_TRUE(waitFor([&] { return registry.refs().size() == 2; }));
    log.press(1);
    ASSERT_TRUE(waitFor([&] { return replaced == 1; }));
}

TEST(HotKeyRegistry, WithoutAHotKeyServiceRegistrationsAreAbsent) {
    HotKeyRegistry registry(nullptr);
    EXPECT_FALSE(registry.registerHotKey(1, kCtrlAltR, [] {}));
    ASSERT_EQ(registry.refs().size(), 1u);
    EXPECT_FALSE(registry.refs()[0]);
    // The callback is stored even though no grabber exists to trigger it.
    EXPECT_EQ(registry.handlers().size(), 1u);
}

TEST(HotKeyRegistry, PressQueuedWhenTheRegistryGoesAwayRunsNothing) {
    FakeKeyGrabber::Log log;
    int runs = 0;
    {
        HotKeyRegistry registry(std::make_unique<FakeKeyGrabber>(log));
        registry.registerHotKey(1, kCtrlAltR, [&] { ++runs; });
        // Queues the callback, and the scope ends before the event loop can deliver it. The
        // counter and log outlive the registry, so a late run would be counted.
        registry.handlePress(1);
    }
    drainMainQueue();
    EXPECT_EQ(runs, 0);
}

} // namespace
