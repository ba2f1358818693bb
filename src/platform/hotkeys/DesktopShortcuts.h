#pragma once

#include "platform/base/Error.h"

#include <QKeyCombination>
#include <QString>

#include <optional>
#include <vector>

// A key in the desktop's own keyboard settings that runs a command, as a person adds one there.
struct DesktopShortcut {
    QString name;    // as the desktop's settings list it: "Lumora: start / stop"
    QString command; // the command line the desktop runs, quoted for a shell-like parser
    QKeyCombination keys;

    friend bool operator==(const DesktopShortcut&, const DesktopShortcut&) = default;
};

// Where a desktop offers no global shortcuts to applications (GNOME and sway on Wayland), the
// way to hot keys is the desktop's own settings binding Lumora's command-line remote. Lumora adds
// them itself where the desktop lets it, or says what to add. Main thread only.
class DesktopShortcuts {
public:
    virtual ~DesktopShortcuts() = default;

    // The desktop as a person knows it: "GNOME", "sway".
    virtual QString desktopName() const = 0;
    // Whether add() works here; elsewhere instructions() is what a person does.
    virtual bool canAdd() const = 0;
    // Adds each shortcut, or updates the one that already runs its command (never a second copy);
    // the desktop's other shortcuts are kept.
    virtual std::optional<Error> add(const std::vector<DesktopShortcut>& shortcuts) = 0;
    // For each of `wanted`, the keys the desktop binds its command to now (a person may have
    // changed them), or nothing when it is not there.
    virtual std::vector<std::optional<QKeyCombination>> boundKeys(const std::vector<DesktopShortcut>& wanted) const = 0;
    // What to do by hand, for a person to read and copy.
    virtual QString instructions(const std::vector<DesktopShortcut>& shortcuts) const = 0;
};

// The two shortcuts that drive Lumora's command-line remote: Ctrl+Alt+R runs
// `lumora --toggle-recording`, Ctrl+Alt+P `lumora --toggle-pause`.
namespace RemoteShortcuts {
// `program` is how the desktop starts Lumora: "lumora" when that is the running program on the
// PATH, else its absolute path, quoted for a shell-like parser.
std::vector<DesktopShortcut> forProgram(const QString& program);
QString programForCommands(const QString& runningExecutable, const QString& onPath);
// Single-quoted for POSIX shells and GLib's argument parser alike, when it needs it.
QString shellQuoted(const QString& argument);
} // namespace RemoteShortcuts
