/*
 * Asks the X server, over the connection Qt already holds, which RandR output lies behind a
 * QScreen and whether a compositing manager owns its selection. Both public functions start from
 * qtConnection() and give 0 or false at the first step that fails. displayID() tries the RandR
 * monitor list first and falls back on the output names when that finds nothing. Replies are
 * waited for right after their requests, so a call blocks for several round trips to the server.
 */
#include "ui/Screens.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
// xcb hands out replies allocated with malloc, which the caller must release with free() and not
// with delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Null before the application object exists and on platforms other than X11. The connection stays
// Qt's and must not be closed here.
xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The X screen number Qt's connection was opened for (":0.1" → 1).
int defaultScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // The search starts at the colon so that dots in a host name don't count: in "my.host:0.1" the
    // dot at 9 is found, not the one at 2, which gives 1.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

xcb_screen_t* screenOf(xcb_connection_t* c) {
    int n = defaultScreenNumber();
    // Counts n down while stepping through the roots, so 1 gives the second screen. A number past
    // the last root ends the loop and gives null.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), --n)
        if (n == 0)
            return it.data;
    return nullptr;
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply)
        return {};
    // The name in the reply has no terminating zero, so its length has to be passed.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// A match by name wins wherever it stands in the list; the first monitor with the same rectangle
// is only kept in case no name matches.
uint32_t monitorOutput(xcb_connection_t* c, xcb_window_t root, const QScreen* screen) {
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return 0;
    const QByteArray wanted = screen->name().toUtf8();
    // Qt scales a screen's size but leaves its origin in device pixels, so only the size is
    // multiplied: 1280×720 at (1920, 0) with ratio 2 becomes 2560×1440 at (1920, 0).
    const QRect native(screen->geometry().topLeft(), screen->size() * screen->devicePixelRatio());
    uint32_t byGeometry = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        xcb_randr_monitor_info_t* m = it.data;
        if (xcb_randr_monitor_info_outputs_length(m) == 0)
            continue;
        const uint32_t first = xcb_randr_monitor_info_outputs(m)[0];
        if (atomName(c, m->name) == wanted)
            return first;
        if (!byGeometry && QRect(m->x, m->y, m->width, m->height) == native)
            byGeometry = first;
    }
    return byGeometry;
}

uint32_t namedOutput(xcb_connection_t* c, xcb_window_t root, const QScreen* screen) {
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!res)
        return 0;
    const QByteArray wanted = screen->name().toUtf8();
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        if (!info)
            continue;
        const QByteArray name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                              xcb_randr_get_output_info_name_length(info.get()));
        if (name == wanted)
            return outputs[i];
    }
    return 0;
}
} // namespace

uint32_t displayID(const QScreen* screen) {
    if (!screen)
        return 0;
    xcb_connection_t* c = qtConnection();
    if (!c)
        return 0;
    xcb_screen_t* xs = screenOf(c);
    if (!xs)
        return 0;
    // xcb shuts down a connection that sends a request of an extension the server lacks, and this
    // connection is Qt's, so this check must come first. The result belongs to xcb's cache and
    // must not be freed.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return 0;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version)
        return 0;
    // The monitor requests came with RandR 1.5. A 1.4 server goes straight to the output names, as
    // does a monitor search that gave 0.
    if (version->major_version > 1 || version->minor_version >= 5)
        if (uint32_t id = monitorOutput(c, xs->root, screen))
            return id;
    return namedOutput(c, xs->root, screen);
}

bool compositorRunning() {
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
    // The 1 asks only for an existing atom. If nobody has ever interned the name, nobody can own
    // the selection, and the answer is XCB_ATOM_NONE.
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}
