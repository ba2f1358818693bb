/*
 * Checks that registered key combinations reach their callbacks once, on the main thread and
 * whatever the lock keys are, and that refused grabs leave nothing behind. The fixture's tests
 * share one registry and its counters, so they compare against a count taken just before pressing.
 * A press travels from a child process through the X server to Qt's connection, and a marker press
 * sent last tells when the earlier ones are done. A second X client plays the rival for grabs. The
 * final test hands built events straight to the grabber's filter, without a real key press.
 */
#include "platform/hotkeys/HotKeyRegistry.h"
#include "platform/hotkeys/X11KeyGrabber.h"

#include "WaitFor.h"

#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

// Real key grabs on the headless session's X server, pressed with xdotool (XTEST).
namespace {

// The Qt spelling of the combination. kCtrlAlt below is the same pair as X modifier bits, with
// Mod1 taken to be Alt.
constexpr QKeyCombination ctrlAlt(Qt::Key key) {
    return Qt::CTRL | Qt::ALT | key;
}
constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Blocks until xdotool has exited, which says the press was sent, not that this process has
// handled it. Callers therefore wait for a counter or the marker afterwards. A failed ASSERT
// leaves just this helper; the calling test goes on with the failure recorded.
void press(const char* keys) {
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)}), 0)
        << "xdotool key " << keys;
}

// Null when the running platform plugin is not X11. The connection belongs to Qt and must not be
// closed by the caller.
xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Another X client of the same display, as another application holding grabs would be.
class OtherClient {
public:
    OtherClient()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        // Grabs are placed on the root window, so they catch the key whichever window has the
        // focus.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // Closing the connection makes the server drop the grabs this client held, which is how a test
    // gives them up.
    ~OtherClient() { xcb_disconnect(m_connection); }

    bool ok() const { return !xcb_connection_has_error(m_connection); }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        // The list is allocated for the caller and ends in a zero code. The first key that yields
        // the keysym is used; a null list means there is no such key, and the result is 0.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }

    // True when the server granted the grab.
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        // The checked request together with xcb_request_check waits for the server's verdict, so a
        // refusal shows up here and not later in the event queue. Null means no error.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode(keysym),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    // Empties the queue on each poll and remembers a match, so unrelated events ahead of the press
    // do not hide it. Gives false if the press has not come by the time waitFor gives up.
    bool receivesKeyPress(xcb_keysym_t keysym) {
        const xcb_keycode_t code = keycode(keysym);
        bool seen = false;
        waitFor([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // The top bit of response_type marks events made with SendEvent; it is masked off
                // so that it does not disturb the comparison.
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS &&
                    reinterpret_cast<xcb_key_press_event_t*>(event)->detail == code)
                    seen = true;
                std::free(event);
            }
            return seen;
        });
        return seen;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// The callback keeps a pointer to its counter, so the counter has to live as long as that callback
// can run.
struct Counter {
    int runs = 0;
    int offMainThread = 0;
    HotKeyRegistry::Callback callback() {
        return [this] {
            ++runs;
            if (QThread::currentThread() != qApp->thread())
                ++offMainThread;
        };
    }
};

// Grabs stay with the connection once made, so the suite registers once on one registry and
// every test uses the same registrations. Ctrl+Alt+P serves as the marker: X delivers presses in order,
// so once its callback ran, every earlier press has been handled too.
class X11HotKeys : public ::testing::Test {
protected:
    // Ids 1 and 2 stay taken for the whole suite; tests that register more on this registry use
    // other numbers.
    static void SetUpTestSuite() {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        registry = std::make_unique<HotKeyRegistry>(X11KeyGrabber::onConnectionOf(*qGuiApp));
        ASSERT_TRUE(registry->registerHotKey(1, ctrlAlt(Qt::Key_R), startStop.callback()));
        ASSERT_TRUE(registry->registerHotKey(2, ctrlAlt(Qt::Key_P), marker.callback()));
    }

    // Presses the marker and waits until it went through.
    static void flushPresses() {
        // The count carries over from earlier tests, so the wait is relative: with 4 marker runs
        // so far it ends at 5.
        const int before = marker.runs;
        press("ctrl+alt+p");
        ASSERT_TRUE(waitFor([&] { return marker.runs == before + 1; }));
    }

    // Lets go of the registry here, rather than leaving it to static destruction after main has
    // returned.
    static void TearDownTestSuite() { registry.reset(); }

    static inline std::unique_ptr<HotKeyRegistry> registry;
    static inline Counter startStop;
    static inline Counter marker;
};

struct LockCase {
    const char* name;
    std::vector<const char*> toggles; // pressed before and again after, to restore the state
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest runs the inherited suite setup for this suite as well, so the registry is built anew
// while the static counters go on from their earlier values.
class X11HotKeysWithLocks : public X11HotKeys, public ::testing::WithParamInterface<LockCase> {};

// An X grab matches the modifier state exactly, and Num Lock and Caps Lock add bits to that state.
// A grab of plain Ctrl+Alt alone would therefore miss the press in three of the four cases.
TEST_P(X11HotKeysWithLocks, CtrlAltRRunsItsCallbackOnceOnTheMainThread) {
    for (const char* toggle : GetParam().toggles)
        press(toggle);
    const int before = startStop.runs;
    press("ctrl+alt+r");
    flushPresses();
    for (const char* toggle : GetParam().toggles)
        press(toggle);
    EXPECT_EQ(startStop.runs, before + 1);
    EXPECT_EQ(startStop.offMainThread, 0);
    EXPECT_EQ(marker.offMainThread, 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, X11HotKeysWithLocks,
                         ::testing::Values(LockCase{"None", {}}, LockCase{"NumLock", {"Num_Lock"}},
                                           LockCase{"CapsLock", {"Caps_Lock"}},
                                           LockCase{"Both", {"Num_Lock", "Caps_Lock"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+R has one modifier too few and Ctrl+Alt+Shift+R one too many. The marker afterwards gives a
// wrong run time to show before the counts are compared.
TEST_F(X11HotKeys, OtherModifiersDoNotFire) {
    const int before = startStop.runs;
    press("ctrl+r");
    press("ctrl+alt+shift+r");
    flushPresses();
    EXPECT_EQ(startStop.runs, before);
}

// A null callback still counts as a successful registration. The press has to pass through without
// a call, and the marker shows that later presses are still served.
TEST_F(X11HotKeys, IdWithoutCallbackDoesNothing) {
    ASSERT_TRUE(registry->registerHotKey(3, ctrlAlt(Qt::Key_T), nullptr));
    const int before = startStop.runs;
    press("ctrl+alt+t");
    flushPresses();
    EXPECT_EQ(startStop.runs, before);
}

TEST_F(X11HotKeys, CombinationHeldByAnotherApplicationIsNotGrabbedAndNothingBreaks) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    // Keysyms of Latin letters equal their character codes, so 'y' can be passed as one.
    ASSERT_TRUE(other.grab('y', kCtrlAlt));

    Counter stolen;
    // A refused registration still adds an entry to refs(), an empty one, and its callback stays
    // in handlers() under id 4. Code that walks refs() has to expect entries without a value.
    const std::size_t refsBefore = registry->refs().size();
    EXPECT_FALSE(registry->registerHotKey(4, ctrlAlt(Qt::Key_Y), stolen.callback()));
    ASSERT_EQ(registry->refs().size(), refsBefore + 1);
    EXPECT_FALSE(registry->refs().back().has_value());
    EXPECT_EQ(registry->handlers().count(4), 1u);

    press("ctrl+alt+y");
    EXPECT_TRUE(other.receivesKeyPress('y'));
    flushPresses(); // our other hot keys still work
    EXPECT_EQ(stolen.runs, 0);
}

// The rival holds just the Num Lock variant of Ctrl+Alt+U. One refused variant must fail the whole
// registration, or the hot key would work or not depending on the lock keys.
TEST_F(X11HotKeys, PartlyHeldCombinationIsGivenBackWhole) {
    std::uint16_t numLock = XCB_MOD_MASK_2;
    auto other = std::make_unique<OtherClient>();
    ASSERT_TRUE(other->grab('u', kCtrlAlt | numLock));
    EXPECT_FALSE(registry->registerHotKey(5, ctrlAlt(Qt::Key_U), [] {}));
    other.reset();

    // Had Lumora kept the variants it did get, a third client could not take them.
    OtherClient third;
    // The rival never held these two variants, so a refusal here would point to grabs kept by the
    // failed registration.
    EXPECT_TRUE(third.grab('u', kCtrlAlt));
    EXPECT_TRUE(third.grab('u', kCtrlAlt | XCB_MOD_MASK_LOCK));
}

// The first call pairs usable modifiers with a key that cannot be grabbed, the second a usable key
// with Meta, so each half of the conversion is seen to fail alone.
TEST_F(X11HotKeys, KeyOrModifierWithoutAnXCounterpartGrabsNothing) {
    EXPECT_FALSE(registry->registerHotKey(6, ctrlAlt(Qt::Key_LaunchMail), [] {}));
    EXPECT_FALSE(registry->registerHotKey(6, Qt::META | Qt::Key_R, [] {}));
    EXPECT_FALSE(registry->refs().back().has_value());
}

// Auto-repeat of a held combination arrives as further presses without releases; the event
// filter must fire once per physical press. Fed with events built here, on Qt's connection.
TEST(X11KeyGrabber, HeldKeyFiresOncePerPress) {
    xcb_connection_t* connection = qtConnection();
    ASSERT_NE(connection, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    X11KeyGrabber grabber(connection, root);
    std::vector<std::uint32_t> pressed;
    grabber.installPressHandler([&](std::uint32_t id) { pressed.push_back(id); });
    const std::optional<KeyGrab> grab = grabber.grab(9, ctrlAlt(Qt::Key_K));
    ASSERT_TRUE(grab);
    ASSERT_FALSE(grab->keycodes.empty());
    EXPECT_EQ(grab->modifiers, kCtrlAlt);
    // A key symbol can sit on more than one physical key. The first is enough for the events
    // below, while the cleanup goes through the full list.
    const xcb_keycode_t k = grab->keycodes.front();

    // Passes on the filter's own answer: true means the event was taken and Qt will not process it
    // further. Fields not set here stay zero.
    auto feed = [&](std::uint8_t type, xcb_keycode_t keycode, std::uint16_t state) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.root = root;
        event.event = root;
        event.state = state;
        return grabber.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    };
    // The first press counts and the second is swallowed as a repeat. The release arms the key
    // again although its state is 0, and the next press counts despite lock bits and a held mouse
    // button. Five events are taken but two calls are made, hence {9, 9} below.
    EXPECT_TRUE(feed(XCB_KEY_PRESS, k, kCtrlAlt));
    EXPECT_TRUE(feed(XCB_KEY_PRESS, k, kCtrlAlt)); // repeat
    EXPECT_TRUE(feed(XCB_KEY_RELEASE, k, 0));      // modifiers may already be up
    EXPECT_TRUE(feed(XCB_KEY_PRESS, k, kCtrlAlt | XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK | XCB_BUTTON_MASK_1));
    EXPECT_TRUE(feed(XCB_KEY_RELEASE, k, kCtrlAlt));
    EXPECT_FALSE(feed(XCB_KEY_PRESS, k, XCB_MOD_MASK_CONTROL));   // not the combination
    EXPECT_FALSE(feed(XCB_KEY_RELEASE, k, XCB_MOD_MASK_CONTROL)); // not ours either
    EXPECT_FALSE(feed(XCB_KEY_PRESS, static_cast<xcb_keycode_t>(k + 1), kCtrlAlt));
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{9, 9}));
    // Ungrabbing with any modifier drops all variants of a key at once. xcb only queues these
    // requests, so the flush is what sends them.
    for (xcb_keycode_t keycode : grab->keycodes)
        xcb_ungrab_key(connection, keycode, root, XCB_MOD_MASK_ANY);
    xcb_flush(connection);
}

} // namespace
