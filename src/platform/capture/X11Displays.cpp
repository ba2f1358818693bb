#include "platform/capture/X11Displays.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/XcbReply.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

struct Monitor {
    uint32_t id = 0;
    QString name;
    std::vector<uint32_t> outputs;
    QRectF frame;
};

bool hasRandR15(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return false;
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

QString atomName(xcb_connection_t* c, xcb_atom_t atom) {
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::vector<Monitor> monitors(xcb_connection_t* c, xcb_window_t root) {
    std::vector<Monitor> result;
    if (!hasRandR15(c))
        return result;
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!reply)
        return result;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor m;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        m.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
        m.id = m.outputs.empty() ? info->name : m.outputs.front();
        m.name = atomName(c, info->name);
        m.frame = QRectF(info->x, info->y, info->width, info->height);
        result.push_back(std::move(m));
    }
    return result;
}

std::vector<uint32_t> screenOutputs(xcb_connection_t* c, xcb_window_t root, uint32_t* timestamp) {
    std::vector<uint32_t> result;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return result;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!reply)
        return result;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(reply.get());
    result.assign(outputs, outputs + xcb_randr_get_screen_resources_current_outputs_length(reply.get()));
    if (timestamp)
        *timestamp = reply->config_timestamp;
    return result;
}

QString outputName(xcb_connection_t* c, uint32_t output) {
    XcbReply<xcb_randr_get_output_info_reply_t> reply(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(reply.get())),
                             xcb_randr_get_output_info_name_length(reply.get()));
}

CaptureDisplay wholeRoot(X11Connection& connection) {
    std::vector<uint32_t> outputs = screenOutputs(connection.get(), connection.root(), nullptr);
    CaptureDisplay display;
    display.displayID = outputs.empty() ? 0 : outputs.front();
    display.frame = QRectF(0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels);
    display.pointPixelScale = 1.0;
    return display;
}

} // namespace

std::vector<CaptureDisplay> x11Displays(X11Connection& connection) {
    std::vector<CaptureDisplay> displays;
    for (const Monitor& m : monitors(connection.get(), connection.root())) {
        CaptureDisplay display;
        display.displayID = m.id;
        display.frame = m.frame;
        display.pointPixelScale = 1.0;
        displays.push_back(display);
    }
    if (displays.empty())
        displays.push_back(wholeRoot(connection));
    return displays;
}

uint32_t x11DisplayIdForOutputName(X11Connection& connection, const QString& name) {
    xcb_connection_t* c = connection.get();
    const std::vector<Monitor> all = monitors(c, connection.root());
    if (all.empty())
        return wholeRoot(connection).displayID;
    for (const Monitor& m : all)
        if (m.name == name)
            return m.id;
    for (const Monitor& m : all)
        for (uint32_t output : m.outputs)
            if (outputName(c, output) == name)
                return m.id;
    return 0;
}

uint32_t x11DisplayIdForOutputName(const QString& outputName, const QString& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return 0;
    return x11DisplayIdForOutputName(*connection.value(), outputName);
}
