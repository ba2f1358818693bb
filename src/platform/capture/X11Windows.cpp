#include "platform/capture/X11Windows.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11Displays.h"
#include "platform/capture/XcbReply.h"

#include <QFile>

#include <xcb/xcb.h>

#include <algorithm>
#include <unistd.h>

namespace {

// Window managers put the client at most two levels below their frame; deeper searches only
// cost round trips.
constexpr int kClientSearchDepth = 3;

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

pid_t windowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netWmPid) {
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* list = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(tree.get()));
}

xcb_window_t findClient(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState, int depth) {
    if (hasProperty(c, window, wmState))
        return window;
    if (depth <= 1)
        return XCB_WINDOW_NONE;
    for (xcb_window_t child : children(c, window))
        if (xcb_window_t found = findClient(c, child, wmState, depth - 1))
            return found;
    return XCB_WINDOW_NONE;
}

bool isDesktopWindow(xcb_connection_t* c, xcb_window_t window, const X11WindowAtoms& atoms) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atoms.netWmWindowType, XCB_ATOM_ATOM, 0, 16), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(types, types + count, atoms.netWmWindowTypeDesktop) != types + count;
}

} // namespace

X11WindowAtoms X11WindowAtoms::intern(X11Connection& connection) {
    X11WindowAtoms atoms;
    atoms.wmState = connection.internAtom("WM_STATE");
    atoms.netWmPid = connection.internAtom("_NET_WM_PID");
    atoms.netWmWindowType = connection.internAtom("_NET_WM_WINDOW_TYPE");
    atoms.netWmWindowTypeDesktop = connection.internAtom("_NET_WM_WINDOW_TYPE_DESKTOP");
    return atoms;
}

X11ClientWindow x11ResolveClient(X11Connection& connection, const X11WindowAtoms& atoms, uint32_t topLevel) {
    xcb_connection_t* c = connection.get();
    X11ClientWindow result;
    result.topLevel = topLevel;
    result.client = findClient(c, topLevel, atoms.wmState, kClientSearchDepth);
    if (result.client == XCB_WINDOW_NONE) {
        // Not managed (override-redirect, no window manager) or not managed yet: the window is
        // its own client; a frame that has no WM_STATE below it yet still tells its owner
        // through the child that carries the pid.
        result.client = topLevel;
        result.pid = windowPid(c, topLevel, atoms.netWmPid);
        if (result.pid == 0) {
            for (xcb_window_t child : children(c, topLevel)) {
                if (pid_t pid = windowPid(c, child, atoms.netWmPid)) {
                    result.pid = pid;
                    break;
                }
            }
        }
        return result;
    }
    result.pid = windowPid(c, result.client, atoms.netWmPid);
    return result;
}

QString x11ProcessName(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

Result<ShareableContent> x11ShareableContent(X11Connection& connection, bool excludingDesktopWindows,
                                             bool onScreenWindowsOnly) {
    xcb_connection_t* c = connection.get();
    const X11WindowAtoms atoms = X11WindowAtoms::intern(connection);
    ShareableContent content;
    content.displays = x11Displays(connection);

    const std::vector<xcb_window_t> topLevels = children(c, connection.root());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    attributeCookies.reserve(topLevels.size());
    geometryCookies.reserve(topLevels.size());
    for (xcb_window_t w : topLevels) {
        attributeCookies.push_back(xcb_get_window_attributes(c, w));
        geometryCookies.push_back(xcb_get_geometry(c, w));
    }
    for (size_t i = 0; i < topLevels.size(); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue; // gone meanwhile, or an input-only window that shows nothing
        const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (onScreenWindowsOnly && !viewable)
            continue;
        const X11ClientWindow client = x11ResolveClient(connection, atoms, topLevels[i]);
        if (excludingDesktopWindows && isDesktopWindow(c, client.client, atoms))
            continue;
        CaptureWindow window;
        window.windowID = client.client;
        window.owningProcessID = client.pid;
        const int border = geometry->border_width;
        window.frame = QRectF(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        window.onScreen = viewable;
        content.windows.push_back(window);
    }
    if (connection.hasError())
        return X11Connection::displayClosedError();

    for (const CaptureWindow& window : content.windows) {
        const pid_t pid = window.owningProcessID;
        if (pid == 0)
            continue;
        const bool known = std::any_of(content.applications.begin(), content.applications.end(),
                                       [pid](const CaptureApplication& a) { return a.processID == pid; });
        if (!known)
            content.applications.push_back(CaptureApplication{pid, x11ProcessName(pid)});
    }
    return content;
}
