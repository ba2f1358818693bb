#include "platform/windowing/X11WindowSystem.h"

#include "platform/windowing/Edid.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// XCB allocates replies with malloc and leaves them to the caller, so they must be released with
// free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The X screen number Qt's connection was opened for (":0.1" → 1).
int defaultScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // The search starts at the colon so that dots in a host name do not count: "a.b:0.1" gives 1,
    // and "a.b:0" gives 0.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// Walks the screens while counting n down to 0; null when the server has fewer screens than the
// number asks for.
xcb_screen_t* screenOf(xcb_connection_t* c) {
    int n = defaultScreenNumber();
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), --n)
        if (n == 0)
            return it.data;
    return nullptr;
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply)
        return {};
    // The name in the reply is not null-terminated, so its length must be passed along.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// Finds the output through RandR's active monitors and returns the first output of the matching
// one, or 0. A name match wins at once; the first monitor with equal geometry is kept as a
// fallback in case no name fits.
uint32_t monitorOutput(xcb_connection_t* c, xcb_window_t root, const QScreen* screen) {
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return 0;
    const QByteArray wanted = screen->name().toUtf8();
    // Only the size is scaled, the origin is taken as it stands: 1280x720 at (1920, 0) with ratio
    // 1.5 is compared as 1920x1080 at (1920, 0).
    const QRect native(screen->geometry().topLeft(), screen->size() * screen->devicePixelRatio());
    uint32_t byGeometry = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        xcb_randr_monitor_info_t* m = it.data;
        // A monitor without outputs has no id to offer, and reading element 0 below would run past
        // its list.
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

// Compares the screen's name with every output's name until one fits, at one round trip per
// output; 0 when none does.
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

// Creates the atom if the server does not know it yet, unlike the lookups in edid() and
// compositorRunning(), which pass 1 to ask for existing atoms only. Waits for the reply, and gives
// XCB_ATOM_NONE when there is none.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// EWMH asks clients to change the state of a mapped window through the root window.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1,
                uint32_t d2) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1; // source: an application
    // With these two masks the event reaches the client that has selected substructure redirection
    // on the root, which is the window manager.
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

bool isMapped(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Adds EWMH states to a window. A window manager reads the property of a window once, when it
// is mapped; after that only requests through the root window count. Qt keeps the states it
// finds when it maps the window, so they are set before Qt shows it.
void addStates(xcb_connection_t* c, xcb_window_t window, const std::vector<xcb_atom_t>& states) {
    const xcb_atom_t property = atom(c, "_NET_WM_STATE");
    if (isMapped(c, window)) {
        const uint32_t add = 1;
        for (size_t i = 0; i < states.size(); i += 2)
            sendToRoot(c, window, property, add, states[i], i + 1 < states.size() ? states[i + 1] : 0);
        return;
    }
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<xcb_atom_t> all;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* held = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        all.assign(held, held + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    for (const xcb_atom_t state : states)
        if (state != XCB_ATOM_NONE && std::find(all.begin(), all.end(), state) == all.end())
            all.push_back(state);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(all.size()), all.data());
}

// A null region removes the shape and restores the default one, while an empty region sets a shape
// that covers nothing; callers must not mix up the two. True means that the requests were sent:
// errors from the server are not waited for.
bool applyShape(QWidget* window, xcb_shape_kind_t kind, const QRegion* region) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window)
        return false;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (!region) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        // Region coordinates are logical; the window's are device pixels.
        const qreal dpr = window->devicePixelRatioF();
        std::vector<xcb_rectangle_t> rects;
        for (const QRect& r : *region) {
            // Rounds outwards so that no partly covered pixel is lost. QRect's right and bottom
            // are inclusive, hence the +1 before scaling and the -1 after it: x 1 to 3 at ratio
            // 1.5 becomes 1 to 5, five pixels wide.
            const QRect d(QPoint(qFloor(r.x() * dpr), qFloor(r.y() * dpr)),
                          QPoint(qCeil((r.right() + 1) * dpr) - 1, qCeil((r.bottom() + 1) * dpr) - 1));
            rects.push_back({static_cast<int16_t>(d.x()), static_cast<int16_t>(d.y()),
                             static_cast<uint16_t>(d.width()), static_cast<uint16_t>(d.height())});
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             static_cast<uint32_t>(rects.size()), rects.data());
    }
    // XCB buffers requests, and none here waits for a reply that would push them out.
    xcb_flush(c);
    return true;
}
} // namespace

uint32_t X11WindowSystem::displayID(const QScreen* screen) {
    if (!screen)
        return 0;
    xcb_connection_t* c = qtConnection();
    if (!c)
        return 0;
    xcb_screen_t* xs = screenOf(c);
    if (!xs)
        return 0;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return 0;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version)
        return 0;
    // Monitor requests exist from RandR 1.5 on. A server at 1.4 goes straight to the search by
    // output name, which also serves when no monitor matches.
    if (version->major_version > 1 || version->minor_version >= 5)
        if (uint32_t id = monitorOutput(c, xs->root, screen))
            return id;
    return namedOutput(c, xs->root, screen);
}

QByteArray X11WindowSystem::edid(const QScreen* screen) {
    // The display identifier is the RandR output's id here, so it can be used directly in the
    // property request.
    const uint32_t output = displayID(screen);
    xcb_connection_t* c = qtConnection();
    if (!output || !c)
        return {};
    static const char kEdid[] = "EDID";
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kEdid - 1, kEdid), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {}; // no output anywhere ever had one
    // 32768 units of 32 bits: far more than the base block and every extension block.
    Reply<xcb_randr_get_output_property_reply_t> property(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, atom->atom, XCB_ATOM_INTEGER, 0, 32768, 0, 0), nullptr));
    // A missing property is reported with format 0; EDID data comes as 8-bit items.
    if (!property || property->format != 8)
        return {};
    return QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(property.get())),
                      xcb_randr_get_output_property_data_length(property.get()));
}

// Only the monitor's EDID: the output's name ("HDMI-1", "screen") names a socket, not a monitor.
QString X11WindowSystem::monitorName(const QScreen* screen) {
    return edidMonitorName(edid(screen));
}

bool X11WindowSystem::compositorRunning() {
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    // A compositing manager announces itself by owning this selection, one per X screen: for
    // screen 1 the name is "_NET_WM_CM_S1".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(defaultScreenNumber());
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.constData()), nullptr));
    // If the atom was never created, nobody can own the selection.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void X11WindowSystem::keepOnAllDesktops(QWidget* w) {
    xcb_connection_t* c = qtConnection();
    if (!c || !w->windowHandle())
        return;
    const auto id = static_cast<xcb_window_t>(w->winId());
    const xcb_atom_t all = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &all);
    sendToRoot(c, id, atom(c, "_NET_WM_DESKTOP"), all, 0, 0);
    addStates(c, id, {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE")});
    xcb_flush(c);
}

// KWin's window switcher (Alt+Tab) has a state of its own; other window managers leave windows
// that skip the task bar out of theirs.
void X11WindowSystem::leaveOutOfTaskbars(QWidget* w) {
    xcb_connection_t* c = qtConnection();
    if (!c || !w->windowHandle())
        return;
    addStates(c, static_cast<xcb_window_t>(w->winId()),
              {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
               atom(c, "_KDE_NET_WM_STATE_SKIP_SWITCHER")});
    xcb_flush(c);
}

bool X11WindowSystem::setShape(QWidget* window, const QRegion& region) {
    return applyShape(window, XCB_SHAPE_SK_BOUNDING, &region);
}

void X11WindowSystem::clearShape(QWidget* window) {
    applyShape(window, XCB_SHAPE_SK_BOUNDING, nullptr);
}

bool X11WindowSystem::makeInputTransparent(QWidget* window) {
    // Has to be a real, empty region: passing null instead would give the window its default input
    // shape back, and it would take the pointer again.
    const QRegion none;
    return applyShape(window, XCB_SHAPE_SK_INPUT, &none);
}
