// The kit's X11 services against a real X server (run inside the headless session).
#include "TestWindows.h"
#include "ui/UI.h"

#include "WaitFor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;
// XCB allocates replies with malloc, so they go back through free. The deleter is a function
// pointer, which is why each Reply must be given &std::free along with the pointer.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Takes the root of the first screen in the setup data, without advancing the iterator.
xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Waits for the server's answer. The 0 for only_if_exists makes the server create an atom it
// doesn't know yet; without a reply the result is 0, which is no atom.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr), &std::free);
    return r ? r->atom : 0;
}
} // namespace

TEST(X11Kit, DisplayIdIsTheRandrOutputOfTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QScreen* screen = QGuiApplication::primaryScreen();
    const uint32_t id = X11WindowSystem().displayID(screen);
    ASSERT_NE(id, 0u);

    // RandR identifiers belong to the server, not to one client, so a second connection can look
    // up the output that the kit reported to Qt's side.
    Connection c(xcb_connect(nullptr, nullptr));
    Reply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c.get(), xcb_randr_get_output_info(c.get(), id, XCB_CURRENT_TIME),
                                        nullptr),
        &std::free);
    ASSERT_TRUE(info) << "the identifier names no RandR output";
    // The name in the reply has no terminating zero, so its length has to be passed along.
    const QByteArray name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                          xcb_randr_get_output_info_name_length(info.get()));
    EXPECT_EQ(QString::fromUtf8(name), screen->name());
    EXPECT_EQ(X11WindowSystem().displayID(screen), id) << "stable across calls";
}

TEST(X11Kit, CompositorIsTheOwnerOfTheCmSelection) {
    // Holds only in a session where no compositor owns the selection at the start.
    EXPECT_FALSE(X11WindowSystem().compositorRunning());
    Connection c(xcb_connect(nullptr, nullptr));
    // This window is never mapped. It exists because a selection is owned by a window, and an
    // input-only one of 1 by 1 is enough.
    const xcb_window_t owner = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, owner, rootOf(c.get()), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c.get(), owner, intern(c.get(), "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    // XCB buffers requests. intern() made its round trip before the selection request was queued,
    // so without this flush that request could stay in the client and the wait below would time
    // out.
    xcb_flush(c.get());
    EXPECT_TRUE(waitFor([] { return X11WindowSystem().compositorRunning(); }, std::chrono::seconds(5)));
    c.reset(); // the selection goes with its owner's connection
    EXPECT_TRUE(waitFor([] { return !X11WindowSystem().compositorRunning(); }, std::chrono::seconds(5)));
}

TEST(X11Kit, WindowShapeMayBeEmptyAndIsCleared) {
    QWidget w;
    testWindows().makeFloating(&w, WindowLevel::ScreenSaver,
                               FloatingOption::NonActivating | FloatingOption::ClickThrough);
    w.setGeometry(100, 100, 200, 100);
    w.winId();
    Connection c(xcb_connect(nullptr, nullptr));
    auto rectangles = [&](xcb_shape_kind_t kind) {
        Reply<xcb_shape_get_rectangles_reply_t> r(
            xcb_shape_get_rectangles_reply(c.get(), xcb_shape_get_rectangles(c.get(), w.winId(), kind),
                                           nullptr),
            &std::free);
        return r ? xcb_shape_get_rectangles_rectangles_length(r.get()) : -1;
    };
    // Another connection sees the change once the server has handled Qt's requests.
    auto shapeIs = [&](xcb_shape_kind_t kind, int count) {
        return waitFor([&] { return rectangles(kind) == count; }, std::chrono::seconds(5));
    };
    ASSERT_TRUE(X11WindowSystem().setShape(&w, QRegion()));
    EXPECT_TRUE(shapeIs(XCB_SHAPE_SK_BOUNDING, 0));
    ASSERT_TRUE(X11WindowSystem().setShape(&w, QRegion(10, 10, 20, 20) + QRegion(50, 50, 5, 5)));
    EXPECT_TRUE(shapeIs(XCB_SHAPE_SK_BOUNDING, 2));
    X11WindowSystem().clearShape(&w);
    EXPECT_TRUE(shapeIs(XCB_SHAPE_SK_BOUNDING, 1));
    ASSERT_TRUE(X11WindowSystem().makeInputTransparent(&w));
    EXPECT_TRUE(shapeIs(XCB_SHAPE_SK_INPUT, 0));
}

TEST(X11Kit, FloatingWindowsAreOnEveryDesktopAndStackByLevel) {
    QWidget status, overlay;
    testWindows().makeFloating(&overlay, WindowLevel::ScreenSaver);
    testWindows().makeFloating(&status, WindowLevel::Status);
    overlay.setGeometry(50, 50, 100, 100);
    status.setGeometry(80, 80, 100, 100);
    overlay.show();
    status.show(); // shown last, still below the higher level
    Connection c(xcb_connect(nullptr, nullptr));
    // The server lists the root's children from bottom to top, so a larger index is higher in the
    // stack. A window that isn't a direct child of the root, such as one reparented into a frame,
    // gives -1.
    auto stackIndex = [&](xcb_window_t w) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), rootOf(c.get())), nullptr), &std::free);
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (kids[i] == w)
                return i;
        return -1;
    };
    const auto statusId = static_cast<xcb_window_t>(status.winId());
    const auto overlayId = static_cast<xcb_window_t>(overlay.winId());
    // Requiring the status window's index to be at least 0 also proves the overlay present, as its
    // index must be larger. Indices 3 and 5 pass; -1 and 5 don't.
    ASSERT_TRUE(
        waitFor([&] { return stackIndex(statusId) >= 0 && stackIndex(overlayId) > stackIndex(statusId); },
                std::chrono::seconds(5)))
        << "status " << stackIndex(statusId) << " overlay " << stackIndex(overlayId);

    Reply<xcb_get_property_reply_t> desktop(
        xcb_get_property_reply(c.get(),
                               xcb_get_property(c.get(), 0, statusId, intern(c.get(), "_NET_WM_DESKTOP"),
                                                XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    // The request asks for one 32-bit unit, and the length is counted in bytes, hence 4. A missing
    // property has length 0 and stops the test before the value is read.
    ASSERT_TRUE(desktop && xcb_get_property_value_length(desktop.get()) == 4);
    EXPECT_EQ(*static_cast<uint32_t*>(xcb_get_property_value(desktop.get())), 0xFFFFFFFFu)
        << "on all desktops";
}

// What task bars, pagers and window switchers read: the recording's windows (status and
// screen-saver levels: bar, bubble, countdown, click rings) ask to be left out, the panel level
// keeps its entry, and none is a transient of the application's group leader. Each show counts:
// a window manager drops the states of a window it withdraws.
TEST(X11Kit, OnlyThePanelLevelIsListedAndNoFloatingWindowIsATransient) {
    struct Case {
        WindowLevel level;
        FloatingOptions options;
        bool listed;
    };
    const Case cases[] = {
        {WindowLevel::Floating, FloatingOption::None, true},
        {WindowLevel::Status, FloatingOption::NonActivating, false},
        {WindowLevel::ScreenSaver, FloatingOption::NonActivating | FloatingOption::ClickThrough, false},
    };
    Connection c(xcb_connect(nullptr, nullptr));
    auto values = [&](xcb_window_t w, const char* property) {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(
                c.get(),
                xcb_get_property(c.get(), 0, w, intern(c.get(), property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr),
            &std::free);
        if (!r || r->format != 32)
            return std::vector<uint32_t>();
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
    };
    auto holds = [&](const std::vector<uint32_t>& v, const char* name) {
        return std::find(v.begin(), v.end(), intern(c.get(), name)) != v.end();
    };
    auto viewable = [&](xcb_window_t w) {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w), nullptr),
            &std::free);
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    for (const Case& k : cases) {
        QWidget w;
        testWindows().makeFloating(&w, k.level, k.options);
        w.setGeometry(100, 100, 120, 80);
        const auto id = static_cast<xcb_window_t>(w.winId());
        for (int shown = 1; shown <= 2; ++shown) {
            SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(k.level) << ", shown " << shown);
            w.show();
            ASSERT_TRUE(waitFor([&] { return viewable(id); }, std::chrono::seconds(5)));
            const std::vector<uint32_t> states = values(id, "_NET_WM_STATE");
            for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                      "_KDE_NET_WM_STATE_SKIP_SWITCHER"})
                EXPECT_EQ(holds(states, state), !k.listed) << state;
            EXPECT_TRUE(holds(states, "_NET_WM_STATE_ABOVE"));
            EXPECT_TRUE(holds(states, "_NET_WM_STATE_STICKY"));
            EXPECT_TRUE(values(id, "WM_TRANSIENT_FOR").empty());
            EXPECT_FALSE(holds(values(id, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY"));
            w.hide();
            ASSERT_TRUE(waitFor([&] { return !viewable(id); }, std::chrono::seconds(5)));
            xcb_delete_property(c.get(), id, intern(c.get(), "_NET_WM_STATE"));
            xcb_flush(c.get());
        }
    }
}
