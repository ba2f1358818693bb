#include "platform/capture/X11Connection.h"

#include "platform/capture/XcbReply.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <csignal>
#include <cstring>
#include <mutex>

namespace {

Error missingExtension(const char* name) {
    return Error::lumora(QStringLiteral("The X display has no %1 extension, which screen capture needs.")
                             .arg(QString::fromLatin1(name)));
}

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

} // namespace

Result<std::unique_ptr<X11Connection>> X11Connection::open(const QString& displayName) {
    // Writing to a server that went away raises SIGPIPE, which would end the process silently
    // in the middle of a take; ignored, it becomes a connection error the stream reports.
    static std::once_flag ignorePipeSignal;
    std::call_once(ignorePipeSignal, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        const QString shown = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
        return Error::lumora(QStringLiteral("Can't open the X display \"%1\".").arg(shown));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return Error::lumora(QStringLiteral("The X display has no screen."));
    }
    return std::unique_ptr<X11Connection>(new X11Connection(c, it.data, screenNumber));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_screen_t* screen, int screenNumber)
    : m_connection(connection)
    , m_screen(screen)
    , m_screenNumber(screenNumber) {}

X11Connection::~X11Connection() { xcb_disconnect(m_connection); }

uint32_t X11Connection::root() const { return m_screen->root; }

int X11Connection::fileDescriptor() const { return xcb_get_file_descriptor(m_connection); }

bool X11Connection::hasError() const { return xcb_connection_has_error(m_connection) != 0; }

void X11Connection::flush() { xcb_flush(m_connection); }

void X11Connection::sync() {
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

std::optional<Error> X11Connection::requireCaptureExtensions() {
    xcb_connection_t* c = m_connection;
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_render_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_shape_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    if (!present(c, &xcb_composite_id))
        return missingExtension("Composite");
    if (!present(c, &xcb_render_id))
        return missingExtension("Render");
    if (!present(c, &xcb_damage_id))
        return missingExtension("Damage");
    if (!present(c, &xcb_xfixes_id))
        return missingExtension("XFixes");
    if (!present(c, &xcb_shm_id))
        return missingExtension("MIT-SHM");

    auto cv = xcb_composite_query_version(c, 0, 4);
    auto rv = xcb_render_query_version(c, 0, 11);
    auto dv = xcb_damage_query_version(c, 1, 1);
    auto xv = xcb_xfixes_query_version(c, 5, 0);
    auto sv = xcb_shm_query_version(c);
    XcbReply<xcb_composite_query_version_reply_t> composite(xcb_composite_query_version_reply(c, cv, nullptr));
    XcbReply<xcb_render_query_version_reply_t> render(xcb_render_query_version_reply(c, rv, nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage(xcb_damage_query_version_reply(c, dv, nullptr));
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(xcb_xfixes_query_version_reply(c, xv, nullptr));
    XcbReply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, sv, nullptr));
    if (hasError())
        return displayClosedError();
    // NameWindowPixmap needs Composite 0.2; Render transforms and filters need 0.6.
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2))
        return missingExtension("Composite 0.2");
    if (!render || (render->major_version == 0 && render->minor_version < 6))
        return missingExtension("Render 0.6");
    if (!damage)
        return missingExtension("Damage");
    if (!xfixes || xfixes->major_version < 4)
        return missingExtension("XFixes 4");
    if (!shm)
        return missingExtension("MIT-SHM");
    if (present(c, &xcb_shape_id))
        free(xcb_shape_query_version_reply(c, xcb_shape_query_version(c), nullptr));
    if (present(c, &xcb_randr_id))
        free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return std::nullopt;
}

uint32_t X11Connection::internAtom(const char* name, bool onlyIfExists) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

Error X11Connection::displayClosedError() {
    return Error::lumora(QStringLiteral("The X display closed while recording."));
}
