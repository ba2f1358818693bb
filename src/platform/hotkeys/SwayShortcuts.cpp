#include "platform/hotkeys/SwayShortcuts.h"

#include <QKeySequence>
#include <QStringList>

QString SwayShortcuts::bindsymLine(const DesktopShortcut& shortcut) {
    QStringList keys;
    const Qt::KeyboardModifiers modifiers = shortcut.keys.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        keys << QStringLiteral("Ctrl");
    if (modifiers & Qt::AltModifier)
        keys << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        keys << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        keys << QStringLiteral("Mod4");
    // sway names keys by their xkb keysym: letters in lower case.
    const QString key = QKeySequence(shortcut.keys.key()).toString(QKeySequence::PortableText);
    keys << (key.size() == 1 ? key.toLower() : key);
    return QStringLiteral("bindsym %1 exec %2").arg(keys.join(QLatin1Char('+')), shortcut.command);
}

std::optional<Error> SwayShortcuts::add(const std::vector<DesktopShortcut>&) {
    return Error::lumora(QStringLiteral("Lumora does not edit sway's configuration file."));
}

std::vector<std::optional<QKeyCombination>> SwayShortcuts::boundKeys(const std::vector<DesktopShortcut>& wanted) const {
    // sway's configuration can't be asked what it binds; `swaymsg -t get_binding_state` names modes only.
    return std::vector<std::optional<QKeyCombination>>(wanted.size());
}

QString SwayShortcuts::instructions(const std::vector<DesktopShortcut>& shortcuts) const {
    QStringList lines;
    for (const DesktopShortcut& shortcut : shortcuts)
        lines << bindsymLine(shortcut);
    return lines.join(QLatin1Char('\n'));
}
