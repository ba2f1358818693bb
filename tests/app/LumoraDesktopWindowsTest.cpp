// The real lumora binary on the session's desktop: the bare X server, KDE Plasma (KWin) or GNOME
// Shell (scripts/headless-session --desktop). While the user works in another application, the
// recording bar shows above it from the first take on, the camera bubble too, and neither is in
// a task bar, pager or window switcher; the panel keeps its task bar entry.
#include "EndToEnd.h"
#include "WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The X server as a task bar or a pager reads it: windows, their properties and the window
// manager's lists on the root window.
class Desktop {
public:
    Desktop()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }
    xcb_connection_t* connection() const { return m_connection.get(); }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, strlen(name), name),
                                  nullptr),
            &std::free);
        return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    std::vector<uint32_t> values(xcb_window_t w, const char* property) const {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                connection(),
                xcb_get_property(connection(), 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr),
            &std::free);
        if (!r || r->format != 32)
            return {};
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
    }
    bool has(xcb_window_t w, const char* property, const char* value) const {
        const std::vector<uint32_t> v = values(w, property);
        return std::find(v.begin(), v.end(), atom(value)) != v.end();
    }
    bool viewable(xcb_window_t w) const {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), w),
                                            nullptr),
            &std::free);
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    bool managed() const { return !values(m_root, "_NET_SUPPORTING_WM_CHECK").empty(); }
    // The window manager's own name ("KWin", "GNOME Shell"); empty where none runs.
    std::string windowManager() const {
        const std::vector<uint32_t> check = values(m_root, "_NET_SUPPORTING_WM_CHECK");
        if (check.empty())
            return {};
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(connection(),
                                   xcb_get_property(connection(), 0, check.front(), atom("_NET_WM_NAME"),
                                                    atom("UTF8_STRING"), 0, 256),
                                   nullptr),
            &std::free);
        return r ? std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                               xcb_get_property_value_length(r.get()))
                 : std::string();
    }
    std::optional<xcb_window_t> active() const {
        const std::vector<uint32_t> v = values(m_root, "_NET_ACTIVE_WINDOW");
        return v.empty() ? std::nullopt : std::optional<xcb_window_t>(v.front());
    }
    // Bottom to top, as the window manager stacks its clients; -1 when it does not list w.
    int stackIndex(xcb_window_t w) const {
        const std::vector<uint32_t> v = values(m_root, "_NET_CLIENT_LIST_STACKING");
        const auto it = std::find(v.begin(), v.end(), w);
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    }
    // What the user works in: an ordinary window the window manager frames and activates.
    xcb_window_t openApplication() {
        xcb_connection_t* c = connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t white = screen->white_pixel;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, m_root, 300, 200, 1200, 700, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
        const char name[] = "Document";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof name - 1, name);
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }
    // As a task bar does when the user clicks the window's entry.
    void activate(xcb_window_t w) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atom("_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 2; // source: a pager, which focus stealing prevention lets through
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection(), 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(connection());
    }

private:
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

bool isRecordingBar(const EndToEnd::XWindow& w) {
    return w.name == "Lumora" && w.size == QSize(330, 50);
}
bool isBubble(const EndToEnd::XWindow& w) {
    return w.name == "Camera";
}

class LumoraDesktopWindows : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
        QDir(m_folder).removeRecursively();
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QSaveFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QJsonDocument(QJsonObject{{"onboarded", true}, {"countdown", false}, {"cameraOn", cameraOn()}})
                .toJson());
        ASSERT_TRUE(f.commit());
    }
    void TearDown() override {
        if (m_lumora.state() != QProcess::NotRunning) {
            m_lumora.kill();
            m_lumora.waitForFinished();
        }
    }
    static bool cameraOn() { return GetParam(); }

    void launch() {
        m_lumora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
        ASSERT_TRUE(m_lumora.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return window(EndToEnd::isControlPanel).has_value(); }, 20s))
            << "the control panel did not show";
    }
    std::optional<xcb_window_t> window(const std::function<bool(const EndToEnd::XWindow&)>& match) const {
        for (const EndToEnd::XWindow& w : EndToEnd::visibleWindows(m_lumora.processId()))
            if (match(w))
                return static_cast<xcb_window_t>(w.id.toULong());
        return std::nullopt;
    }
    int takes() const { return static_cast<int>(QDir(m_folder).entryList({"*.mov"}, QDir::Files).size()); }

    // The window is on screen, in no task bar, pager or window switcher, and not the transient of
    // another window (which window managers hide along with it).
    static void expectOnScreenAndUnlisted(const Desktop& d, xcb_window_t w, const char* what) {
        EXPECT_TRUE(d.viewable(w)) << what;
        EXPECT_FALSE(d.has(w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")) << what << " is iconic";
        for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_TRUE(d.has(w, "_NET_WM_STATE", state)) << what << " lacks " << state;
        // KWin's window switcher has a state of its own; other window managers keep only the
        // states they know (and leave windows out of the task bar out of their switchers).
        const std::string manager = d.windowManager();
        if (manager.empty() || manager == "KWin") {
            EXPECT_TRUE(d.has(w, "_NET_WM_STATE", "_KDE_NET_WM_STATE_SKIP_SWITCHER"))
                << what << " is in KWin's switcher";
        }
        EXPECT_TRUE(d.values(w, "WM_TRANSIENT_FOR").empty()) << what << " is a transient";
        EXPECT_FALSE(d.has(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"))
            << what << " is a utility window, which KWin hides while another application is active";
    }

    // One take started while the user works in the application, checked, and stopped.
    void takeOverTheApplication(Desktop& desktop, xcb_window_t application, int take) {
        SCOPED_TRACE(testing::Message() << "take " << take);
        if (desktop.managed()) {
            desktop.activate(application);
            ASSERT_TRUE(waitFor([&] { return desktop.active() == application; }, 10s))
                << "the application is not active";
        }
        EXPECT_EQ(EndToEnd::lumora({"--toggle-recording"}).exitCode, 0);
        ASSERT_TRUE(waitFor([&] { return takes() == take; }, 20s)) << "the take did not start";
        ASSERT_TRUE(waitFor([&] { return window(isRecordingBar).has_value(); }, 20s))
            << "the recording bar did not show";
        const xcb_window_t bar = *window(isRecordingBar);

        // Window managers hide such windows some time after they map them (KWin: the tool windows
        // of an inactive application, 200 ms after an activation), so the bar must stay shown
        // while the user goes back to the application.
        if (desktop.managed()) {
            desktop.activate(application);
            EXPECT_FALSE(waitFor(
                [&] {
                    return !desktop.viewable(bar) ||
                           desktop.has(bar, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
                },
                1s))
                << "the bar was hidden";
        }
        expectOnScreenAndUnlisted(desktop, bar, "the recording bar");
        std::optional<xcb_window_t> bubble = window(isBubble);
        EXPECT_EQ(bubble.has_value(), cameraOn());
        if (bubble)
            expectOnScreenAndUnlisted(desktop, *bubble, "the camera bubble");
        if (desktop.managed()) {
            EXPECT_EQ(desktop.active(), application) << "the bar took the application's focus";
            EXPECT_GT(desktop.stackIndex(bar), desktop.stackIndex(application))
                << "the bar is below the application";
            if (bubble) {
                EXPECT_GT(desktop.stackIndex(*bubble), desktop.stackIndex(application))
                    << "the bubble is below the application";
            }
        }

        EXPECT_EQ(EndToEnd::lumora({"--toggle-recording"}).exitCode, 0);
        ASSERT_TRUE(waitFor([&] { return !window(isRecordingBar).has_value(); }, 20s))
            << "the take did not stop";
    }

    QProcess m_lumora;
    QString m_folder;
};

TEST_P(LumoraDesktopWindows, EveryTakeShowsTheBarAboveTheApplicationInUseAndOutOfTheTaskBar) {
    Desktop desktop;
    launch();
    if (cameraOn()) {
        ASSERT_TRUE(waitFor([&] { return window(isBubble).has_value(); }, 20s))
            << "the camera bubble did not show";
    }
    const xcb_window_t panel = *window(EndToEnd::isControlPanel);
    EXPECT_FALSE(desktop.has(panel, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"))
        << "the panel is the window a user goes back to from the task bar";

    const xcb_window_t application = desktop.openApplication();
    for (int take = 1; take <= 2 && !HasFatalFailure(); ++take)
        takeOverTheApplication(desktop, application, take);
}

INSTANTIATE_TEST_SUITE_P(Camera, LumoraDesktopWindows, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

} // namespace
