/*
 * Lists what can be captured on an X display, makes capture streams for it and can redirect its
 * windows early. Listing opens a connection for the one call, while a stream gets just the
 * display's name. prepareEarly() is independent of any service object: it keeps its connections in
 * a process-wide map, because the server undoes a client's redirection when that client
 * disconnects.
 */
#include "platform/capture/X11CaptureService.h"

#include "platform/capture/X11CaptureStream.h"
#include "platform/capture/X11Connection.h"
#include "platform/capture/X11Windows.h"
#include "platform/capture/XcbReply.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <map>
#include <mutex>

namespace {

// The connections that hold the early redirection, one per display; they live until the process
// ends, and with them the redirection.
struct EarlyRedirections {
    std::mutex mutex; // guards connections
    std::map<QString, std::unique_ptr<X11Connection>> connections;
};

// Created on first use, which C++ makes safe even when several threads come here at once.
EarlyRedirections& earlyRedirections() {
    static EarlyRedirections redirections;
    return redirections;
}

} // namespace

X11CaptureService::X11CaptureService(std::shared_ptr<AudioSourceFactory> audioSources, QString displayName)
    : m_audioSources(std::move(audioSources))
    , m_displayName(std::move(displayName)) {}

Result<ShareableContent> X11CaptureService::shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    auto connection = X11Connection::open(m_displayName);
    if (!connection)
        return connection.error();
    Result<ShareableContent> content = x11ShareableContent(*connection.value(), excludingDesktopWindows, onScreenWindowsOnly);
    // Whatever made the listing fail is reported as the display having closed.
    if (!content)
        return Error::lumora(QStringLiteral("The X display closed while reading its windows."));
    return content;
}

std::unique_ptr<CaptureStream> X11CaptureService::makeStream(const ContentFilter& filter,
                                                             const StreamConfiguration& config,
                                                             StreamDelegate* delegate) {
    return std::make_unique<X11CaptureStream>(m_displayName, filter, config, delegate, m_audioSources);
}

std::optional<Error> X11CaptureService::prepareEarly(const QString& displayName) {
    // An empty name is resolved first, so with DISPLAY set to ":0" a call with no name and one
    // with ":0" share an entry.
    const QString key = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    EarlyRedirections& early = earlyRedirections();
    // Held through the whole setup, so two calls at once cannot both redirect the same display.
    std::lock_guard lock(early.mutex);
    auto it = early.connections.find(key);
    // An entry whose connection has broken lost its redirection with it, so it is set up anew and
    // replaced at the end.
    if (it != early.connections.end() && !it->second->hasError())
        return std::nullopt;
    auto opened = X11Connection::open(displayName);
    if (!opened)
        return opened.error();
    std::unique_ptr<X11Connection> connection = std::move(opened.value());
    if (auto error = connection->requireCaptureExtensions())
        return error;
    xcb_connection_t* c = connection->get();
    // The checked request waits for the server's verdict, so success means the redirection is in
    // force.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, connection->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (error)
        return Error::lumora(
            QStringLiteral("Screen capture could not redirect the windows of the screen (Composite)."));
    // Stored only after success; on the error returns above the local connection closes and leaves
    // nothing behind.
    early.connections[key] = std::move(connection);
    return std::nullopt;
}
