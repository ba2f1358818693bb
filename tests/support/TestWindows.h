#pragma once

#include "platform/windowing/QtWindowSystem.h"
#include "platform/windowing/X11WindowSystem.h"
#include "ui/WindowLevel.h"

#include <QGuiApplication>

#include <memory>

// The floating-window service of a test process, over the window system its Qt platform offers:
// X11 inside a headless session, plain Qt (no compositor, no display identifiers) offscreen.
inline FloatingWindows& testWindows() {
    static FloatingWindows windows(QGuiApplication::platformName() == QLatin1String("xcb")
                                       ? std::shared_ptr<WindowSystem>(std::make_shared<X11WindowSystem>())
                                       : std::make_shared<QtWindowSystem>(false));
    return windows;
}
