#pragma once

#include "capture/api/CaptureService.h"
#include "platform/base/Error.h"

#include <sys/types.h>

#include <cstdint>

class X11Connection;

// The atoms the window lists look at, interned once per connection.
struct X11WindowAtoms {
    uint32_t wmState = 0;
    uint32_t netWmPid = 0;
    uint32_t netWmWindowType = 0;
    uint32_t netWmWindowTypeDesktop = 0;

    static X11WindowAtoms intern(X11Connection& connection);
};

// A child of the root and the application window inside it. With a reparenting window manager
// the child is the manager's frame and the client is the window carrying WM_STATE somewhere
// below it; otherwise both are the same window.
struct X11ClientWindow {
    uint32_t topLevel = 0;
    uint32_t client = 0;
    pid_t pid = 0; // _NET_WM_PID of the client (or, before the manager set WM_STATE, of a child), 0 unknown
};

X11ClientWindow x11ResolveClient(X11Connection& connection, const X11WindowAtoms& atoms, uint32_t topLevel);

// Windows (the root's children, bottom first, InputOutput only), their applications and the
// displays.
Result<ShareableContent> x11ShareableContent(X11Connection& connection, bool excludingDesktopWindows,
                                             bool onScreenWindowsOnly);

// The name of a local process (/proc/<pid>/comm), or empty.
QString x11ProcessName(pid_t pid);
