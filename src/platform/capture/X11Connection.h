#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;
struct xcb_screen_t;

// One client connection to an X display, with the screen its name picks. Used by one thread at a time.
class X11Connection final {
public:
    // `displayName` empty: $DISPLAY.
    static Result<std::unique_ptr<X11Connection>> open(const QString& displayName);
    ~X11Connection();

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }
    int screenNumber() const { return m_screenNumber; }
    uint32_t root() const;
    int fileDescriptor() const;
    // True once the connection broke (server gone, protocol error); it never recovers.
    bool hasError() const;
    void flush();
    // A round trip: every request sent before it has been processed by the server.
    void sync();

    // Composite 0.2+, Render 0.11, Damage 1.1, XFixes 2+ (4 for cursor images), MIT-SHM; the
    // Shape and RandR extensions are optional. Queries versions, which also enables them.
    [[nodiscard]] std::optional<Error> requireCaptureExtensions();

    uint32_t internAtom(const char* name, bool onlyIfExists = false);

    static Error displayClosedError();

private:
    X11Connection(xcb_connection_t* connection, xcb_screen_t* screen, int screenNumber);

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
};
