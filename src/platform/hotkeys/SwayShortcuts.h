#pragma once

#include "platform/hotkeys/DesktopShortcuts.h"

// sway binds keys in its configuration file, which Lumora does not edit: it shows the lines.
class SwayShortcuts final : public DesktopShortcuts {
public:
    QString desktopName() const override { return QStringLiteral("sway"); }
    bool canAdd() const override { return false; }
    std::optional<Error> add(const std::vector<DesktopShortcut>& shortcuts) override;
    std::vector<std::optional<QKeyCombination>> boundKeys(const std::vector<DesktopShortcut>& wanted) const override;
    QString instructions(const std::vector<DesktopShortcut>& shortcuts) const override;

    // "bindsym Ctrl+Alt+r exec lumora --toggle-recording"
    static QString bindsymLine(const DesktopShortcut& shortcut);
};
