/*
 * Hands callers an X11-backed click monitor that hasn't been started yet.
 */
#include "platform/clicks/ClickMonitor.h"

#include "platform/clicks/X11ClickMonitor.h"

std::unique_ptr<ClickMonitor> makeClickMonitor() {
    return std::make_unique<X11ClickMonitor>();
}
