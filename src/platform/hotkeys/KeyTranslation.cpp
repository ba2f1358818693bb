/*
 * Turns a Qt key combination into an X11 keysym with modifier flags, and from there into a
 * modifier mask or one of two texts. translate() is the gate: it joins keysymForKey() and
 * modifiersOf() and fails when either does, and both text functions go through it first, so
 * neither names a combination it rejects. Nothing here keeps mutable state, so calls may come in
 * any order.
 */
#include "platform/hotkeys/KeyTranslation.h"

#include <QKeySequence>
#include <QStringList>

namespace KeyTranslation {

namespace {

// Core-protocol modifier bits.
constexpr std::uint16_t kXShift = 1 << 0;
constexpr std::uint16_t kXControl = 1 << 2;

// modifiersOf() rejects whatever is outside this set. A modifier added here also needs a field in
// KeyModifiers and a branch in xModifierMask() and shortcutTrigger(), or it would be dropped
// silently.
constexpr Qt::KeyboardModifiers kHotKeyModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

struct NamedKey {
    Qt::Key key;
    std::uint32_t keysym;
    const char* name; // the xkbcommon keysym name
};

// Keys whose keysym is not their character.
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Return, 0xff0d, "Return"},       {Qt::Key_Tab, 0xff09, "Tab"},
    {Qt::Key_Backspace, 0xff08, "BackSpace"}, {Qt::Key_Escape, 0xff1b, "Escape"},
    {Qt::Key_Insert, 0xff63, "Insert"},       {Qt::Key_Delete, 0xffff, "Delete"},
    {Qt::Key_Home, 0xff50, "Home"},           {Qt::Key_End, 0xff57, "End"},
    {Qt::Key_PageUp, 0xff55, "Prior"},        {Qt::Key_PageDown, 0xff56, "Next"},
    {Qt::Key_Left, 0xff51, "Left"},           {Qt::Key_Up, 0xff52, "Up"},
    {Qt::Key_Right, 0xff53, "Right"},         {Qt::Key_Down, 0xff54, "Down"},
    {Qt::Key_Space, 0x20, "space"},
};

// F1..F35 run consecutively both in Qt and among the keysyms.
constexpr std::uint32_t kKeysymF1 = 0xffbe;
constexpr int kFunctionKeys = 35;

std::optional<int> functionKeyNumber(Qt::Key key) {
    // Keys that sort below F1 give a negative offset, hence the lower bound. Key_F1 gives 0 and
    // returns 1; Key_F35 gives 34 and returns 35, the last one accepted.
    const int n = key - Qt::Key_F1;
    if (n >= 0 && n < kFunctionKeys)
        return n + 1;
    return std::nullopt;
}

const NamedKey* namedKey(Qt::Key key) {
    for (const NamedKey& named : kNamedKeys) {
        if (named.key == key)
            return &named;
    }
    return nullptr;
}

// Letters and digits: their keysym is their ASCII character, so it names itself.
bool namesItself(std::uint32_t keysym) {
    return (keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9');
}

// Named and function keys are looked up by key, the rest by keysym: Key_R arrives with 'r' and
// yields "r", while Key_Minus matches nothing and yields no name.
std::optional<QString> keysymName(Qt::Key key, std::uint32_t keysym) {
    if (const NamedKey* named = namedKey(key))
        return QString::fromLatin1(named->name);
    if (const std::optional<int> n = functionKeyNumber(key))
        return QStringLiteral("F%1").arg(*n);
    if (namesItself(keysym))
        return QString(QLatin1Char(static_cast<char>(keysym)));
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> keysymForKey(Qt::Key key) {
    // Space is found in this table, which is why the punctuation range below starts just after it.
    if (const NamedKey* named = namedKey(key))
        return named->keysym;
    if (const std::optional<int> n = functionKeyNumber(key))
        return kKeysymF1 + static_cast<std::uint32_t>(*n - 1);
    // Qt names a letter key by its upper-case character; the key itself sends the lower case.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<std::uint32_t>(key - Qt::Key_A + 'a');
    // ASCII punctuation keysyms are the characters themselves.
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return static_cast<std::uint32_t>(key);
    return std::nullopt;
}

std::optional<KeyModifiers> modifiersOf(Qt::KeyboardModifiers modifiers) {
    // One foreign bit rejects the whole combination instead of being masked off; otherwise
    // Ctrl+Meta+R would quietly become Ctrl+R.
    if (modifiers & ~kHotKeyModifiers)
        return std::nullopt;
    return KeyModifiers{modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::AltModifier),
                        modifiers.testFlag(Qt::ShiftModifier)};
}

std::optional<Combination> translate(QKeyCombination keys) {
    const std::optional<std::uint32_t> keysym = keysymForKey(keys.key());
    const std::optional<KeyModifiers> modifiers = modifiersOf(keys.keyboardModifiers());
    if (!keysym || !modifiers)
        return std::nullopt;
    return Combination{*keysym, *modifiers};
}

// With an altMask of 0x08, Ctrl+Alt gives 0x04 | 0x08 = 0x0c. Lock bits are not part of the
// result; the X11 grabber adds them per variant.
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

std::optional<QString> nativeText(QKeyCombination keys) {
    if (!translate(keys))
        return std::nullopt;
    return QKeySequence(keys).toString(QKeySequence::NativeText);
}

std::optional<QString> shortcutTrigger(QKeyCombination keys) {
    const std::optional<Combination> combination = translate(keys);
    // A key can have a keysym and still no name: Ctrl+Minus passes translate() but ends here
    // without a trigger.
    const std::optional<QString> key =
        combination ? keysymName(keys.key(), combination->keysym) : std::nullopt;
    if (!key)
        return std::nullopt;
    QStringList parts;
    if (combination->modifiers.control)
        parts << QStringLiteral("CTRL");
    if (combination->modifiers.alt)
        parts << QStringLiteral("ALT");
    if (combination->modifiers.shift)
        parts << QStringLiteral("SHIFT");
    parts << *key;
    return parts.join(QLatin1Char('+'));
}

} // namespace KeyTranslation
