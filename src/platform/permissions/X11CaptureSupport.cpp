/*
 * Checks an X display for the extensions capture needs by connecting, asking for each one and then
 * checking the Composite version. Failures end up in `connected` or `missing`, the two fields
 * sufficient() combines. The connection and the version reply are released by their owners on
 * every return path.
 */
#include "platform/permissions/X11CaptureSupport.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree>;

} // namespace

X11CaptureSupport X11CaptureSupport::query(const QByteArray& displayName) {
    X11CaptureSupport support;
    // xcb_connect hands back an error object rather than null; it still has to be released.
    Connection connection(xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr));
    if (!connection || xcb_connection_has_error(connection.get()))
        return support;
    support.connected = true;

    struct Needed {
        xcb_extension_t* extension;
        const char* name;
    };
    const Needed needed[] = {
        {&xcb_composite_id, "Composite"},
        {&xcb_damage_id, "DAMAGE"},
        {&xcb_render_id, "RENDER"},
        {&xcb_shm_id, "MIT-SHM"},
    };
    // Sends all four queries before the first answer is awaited, so they share a round trip
    // instead of taking one each.
    for (const Needed& n : needed)
        xcb_prefetch_extension_data(connection.get(), n.extension);
    for (const Needed& n : needed) {
        // This reply belongs to the connection's cache and must not be freed, unlike the version
        // reply below.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection.get(), n.extension);
        if (!data || !data->present)
            support.missing << QString::fromLatin1(n.name);
    }

    // Skipped when Composite is already listed, so its name cannot appear twice.
    if (!support.missing.contains(QStringLiteral("Composite"))) {
        Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            connection.get(), xcb_composite_query_version(connection.get(), 0, 4), nullptr));
        // Version 0.1 is rejected, 0.2 and 1.0 pass, and no reply counts as missing.
        if (!version || (version->major_version == 0 && version->minor_version < 2))
            support.missing << QStringLiteral("Composite");
    }
    // A connection that broke during the queries makes the answers above worthless, so it is
    // reported as not connected.
    if (xcb_connection_has_error(connection.get()))
        support.connected = false;
    return support;
}
