#include "platform/hotkeys/KeyTranslation.h"

#include <QKeySequence>
#include <QStringList>

#include <utility>

namespace KeyTranslation {

namespace {

// Carbon's modifier bits.
constexpr int kCmdKey = 1 << 8;
constexpr int kShiftKey = 1 << 9;
constexpr int kOptionKey = 1 << 11;
constexpr int kControlKey = 1 << 12;
constexpr int kRightShiftKey = 1 << 13;
constexpr int kRightOptionKey = 1 << 14;
constexpr int kRightControlKey = 1 << 15;
constexpr int kKnownBits =
    kCmdKey | kShiftKey | kOptionKey | kControlKey | kRightShiftKey | kRightOptionKey | kRightControlKey;

// Core-protocol modifier bits.
constexpr std::uint16_t kXShift = 1 << 0;
constexpr std::uint16_t kXControl = 1 << 2;

// macOS virtual key code -> keysym of the US layout at that position.
constexpr std::pair<int, std::uint32_t> kKeys[] = {
    {0x00, 'a'},    {0x01, 's'},    {0x02, 'd'},    {0x03, 'f'},    {0x04, 'h'},    {0x05, 'g'},
    {0x06, 'z'},    {0x07, 'x'},    {0x08, 'c'},    {0x09, 'v'},    {0x0B, 'b'},    {0x0C, 'q'},
    {0x0D, 'w'},    {0x0E, 'e'},    {0x0F, 'r'},    {0x10, 'y'},    {0x11, 't'},    {0x12, '1'},
    {0x13, '2'},    {0x14, '3'},    {0x15, '4'},    {0x16, '6'},    {0x17, '5'},    {0x18, '='},
    {0x19, '9'},    {0x1A, '7'},    {0x1B, '-'},    {0x1C, '8'},    {0x1D, '0'},    {0x1E, ']'},
    {0x1F, 'o'},    {0x20, 'u'},    {0x21, '['},    {0x22, 'i'},    {0x23, 'p'},    {0x25, 'l'},
    {0x26, 'j'},    {0x27, '\''},   {0x28, 'k'},    {0x29, ';'},    {0x2A, '\\'},   {0x2B, ','},
    {0x2C, '/'},    {0x2D, 'n'},    {0x2E, 'm'},    {0x2F, '.'},    {0x32, '`'},    {0x24, 0xff0d}, // Return
    {0x30, 0xff09},                                                                                 // Tab
    {0x31, ' '},                                                                                    // Space
    {0x33, 0xff08}, // Delete (BackSpace)
    {0x35, 0xff1b}, // Escape
    {0x7A, 0xffbe}, {0x78, 0xffbf}, {0x63, 0xffc0}, {0x76, 0xffc1}, {0x60, 0xffc2}, {0x61, 0xffc3},
    {0x62, 0xffc4}, {0x64, 0xffc5}, {0x65, 0xffc6}, {0x6D, 0xffc7}, {0x67, 0xffc8}, {0x6F, 0xffc9}, // F1..F12
    {0x73, 0xff50},                                                                                 // Home
    {0x74, 0xff55},                                                                                 // Page Up
    {0x75, 0xffff},                                                 // Forward Delete
    {0x77, 0xff57},                                                 // End
    {0x79, 0xff56},                                                 // Page Down
    {0x7B, 0xff51}, {0x7C, 0xff53}, {0x7D, 0xff54}, {0x7E, 0xff52}, // Left, Right, Down, Up
    {0x52, 0xffb0}, {0x53, 0xffb1}, {0x54, 0xffb2}, {0x55, 0xffb3}, {0x56, 0xffb4}, {0x57, 0xffb5},
    {0x58, 0xffb6}, {0x59, 0xffb7}, {0x5B, 0xffb8}, {0x5C, 0xffb9}, // keypad 0..9
};

// Letters and digits: their keysym is their ASCII character, so it names itself in both
// notations. Other keys would need the keysym name table.
std::optional<char> alphanumericKey(std::uint32_t keysym) {
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9'))
        return static_cast<char>(keysym);
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(int keyCode) {
    for (const auto& [code, keysym] : kKeys) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

std::optional<KeyModifiers> modifiersForMacMask(int mask) {
    if (mask < 0 || (mask & ~kKnownBits) != 0)
        return std::nullopt;
    KeyModifiers modifiers;
    modifiers.control = (mask & (kCmdKey | kControlKey | kRightControlKey)) != 0;
    modifiers.alt = (mask & (kOptionKey | kRightOptionKey)) != 0;
    modifiers.shift = (mask & (kShiftKey | kRightShiftKey)) != 0;
    return modifiers;
}

std::optional<Combination> translate(int keyCode, int modifierMask) {
    const std::optional<std::uint32_t> keysym = keysymForMacKeyCode(keyCode);
    const std::optional<KeyModifiers> modifiers = modifiersForMacMask(modifierMask);
    if (!keysym || !modifiers)
        return std::nullopt;
    return Combination{*keysym, *modifiers};
}

std::uint16_t xModifierMask(KeyModifiers modifiers, std::uint16_t altMask) {
    std::uint16_t mask = 0;
    if (modifiers.control)
        mask |= kXControl;
    if (modifiers.alt)
        mask |= altMask;
    if (modifiers.shift)
        mask |= kXShift;
    return mask;
}

std::optional<QString> nativeText(int keyCode, int modifierMask) {
    const std::optional<Combination> combination = translate(keyCode, modifierMask);
    const std::optional<char> key = combination ? alphanumericKey(combination->keysym) : std::nullopt;
    if (!key)
        return std::nullopt;
    // Qt names letter keys by their upper-case character.
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::ControlModifier, combination->modifiers.control);
    modifiers.setFlag(Qt::AltModifier, combination->modifiers.alt);
    modifiers.setFlag(Qt::ShiftModifier, combination->modifiers.shift);
    const auto qtKey = static_cast<Qt::Key>(QChar::fromLatin1(*key).toUpper().unicode());
    return QKeySequence(QKeyCombination(modifiers, qtKey)).toString(QKeySequence::NativeText);
}

std::optional<QString> shortcutTrigger(int keyCode, int modifierMask) {
    const std::optional<Combination> combination = translate(keyCode, modifierMask);
    const std::optional<char> key = combination ? alphanumericKey(combination->keysym) : std::nullopt;
    if (!key)
        return std::nullopt;
    QStringList parts;
    if (combination->modifiers.control)
        parts << QStringLiteral("CTRL");
    if (combination->modifiers.alt)
        parts << QStringLiteral("ALT");
    if (combination->modifiers.shift)
        parts << QStringLiteral("SHIFT");
    parts << QString(QLatin1Char(*key));
    return parts.join(QLatin1Char('+'));
}

} // namespace KeyTranslation
