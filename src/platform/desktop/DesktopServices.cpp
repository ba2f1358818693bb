/*
 * Wires the window-facing desktop services to their concrete implementations; copies of the
 * returned struct share the same three objects.
 */
#include "platform/desktop/DesktopServices.h"

#include "platform/desktop/FileManagerRevealer.h"
#include "platform/desktop/FreedesktopTrash.h"
#include "platform/desktop/QtFileClipboard.h"

DesktopServices DesktopServices::system() {
    return DesktopServices{std::make_shared<QtFileClipboard>(), std::make_shared<FileManagerRevealer>(),
                           std::make_shared<FreedesktopTrash>()};
}
