/*
 * Checks the translation of Qt key combinations into the forms the hot-key backends need. One path
 * leads to X11: a key becomes a keysym, modifiers become a small set of flags, and those flags
 * become a mask. The other leads to text, one form for people and one for the shortcuts portal.
 * Throughout, an empty optional means that the input has no counterpart, and the tables hold such
 * rows beside the ones that translate.
 */
#include "platform/hotkeys/KeyTranslation.h"

#include <gtest/gtest.h>

using KeyTranslation::KeyModifiers;

namespace {

// An empty keysym is an expected result: the key cannot serve as a hot key.
struct KeyCase {
    Qt::Key key;
    std::optional<std::uint32_t> keysym;
};

class QtKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QtKeys, NameTheKeysymTheKeySends) {
    EXPECT_EQ(KeyTranslation::keysymForKey(GetParam().key), GetParam().keysym);
}

// Letters give the lower-case keysym although Qt names keys by their capitals. Function keys are
// consecutive: F1 is 0xffbe, so F12 is 11 higher at 0xffc9 and F35 is 34 higher at 0xffe0. F35 is
// the upper end of that range.
INSTANTIATE_TEST_SUITE_P(
    Table, QtKeys,
    ::testing::Values(
        KeyCase{Qt::Key_R, 'r'}, KeyCase{Qt::Key_A, 'a'}, KeyCase{Qt::Key_Z, 'z'}, KeyCase{Qt::Key_0, '0'},
        KeyCase{Qt::Key_9, '9'}, KeyCase{Qt::Key_Minus, '-'}, KeyCase{Qt::Key_QuoteLeft, '`'},
        KeyCase{Qt::Key_AsciiTilde, '~'}, KeyCase{Qt::Key_Space, ' '}, KeyCase{Qt::Key_Escape, 0xff1b},
        KeyCase{Qt::Key_Return, 0xff0d}, KeyCase{Qt::Key_F1, 0xffbe}, KeyCase{Qt::Key_F12, 0xffc9},
        KeyCase{Qt::Key_F35, 0xffe0}, KeyCase{Qt::Key_Left, 0xff51}, KeyCase{Qt::Key_PageUp, 0xff55},
        KeyCase{Qt::Key_Delete, 0xffff},
        // modifier keys themselves, keys past the ends of the ranges, keys without a keysym here
        KeyCase{Qt::Key_Control, std::nullopt}, KeyCase{Qt::Key_Super_L, std::nullopt},
        KeyCase{Qt::Key_Agrave, std::nullopt}, KeyCase{Qt::Key_LaunchMail, std::nullopt},
        KeyCase{Qt::Key_unknown, std::nullopt}));

struct ModifierCase {
    Qt::KeyboardModifiers qt;
    std::optional<KeyModifiers> modifiers;
    // Compared only when the modifiers translate; in the other rows the 0 is never read.
    std::uint16_t xMask; // with Alt on Mod1
};

class QtModifiers : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(QtModifiers, BecomeXModifiers) {
    const ModifierCase& c = GetParam();
    const std::optional<KeyModifiers> modifiers = KeyTranslation::modifiersOf(c.qt);
    // Comparing the optionals first, and stopping on a mismatch, keeps the mask check from running
    // on a wrong set of flags.
    ASSERT_EQ(modifiers, c.modifiers);
    if (modifiers) {
        EXPECT_EQ(KeyTranslation::xModifierMask(*modifiers, 8), c.xMask);
    }
}

// The flags are control, alt, shift in that order. Shift adds 1, control 4 and alt whatever bit
// the caller passes, so Ctrl+Alt with alt on 8 gives 12. One modifier without a counterpart voids
// the whole set: if it were dropped, Ctrl+Meta would quietly turn into plain Ctrl.
INSTANTIATE_TEST_SUITE_P(
    Table, QtModifiers,
    ::testing::Values(ModifierCase{Qt::ControlModifier | Qt::AltModifier, KeyModifiers{true, true, false},
                                   4 | 8},
                      ModifierCase{Qt::ControlModifier, KeyModifiers{true, false, false}, 4},
                      ModifierCase{Qt::AltModifier, KeyModifiers{false, true, false}, 8},
                      ModifierCase{Qt::ShiftModifier, KeyModifiers{false, false, true}, 1},
                      ModifierCase{Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
                                   KeyModifiers{true, true, true}, 1 | 4 | 8},
                      ModifierCase{Qt::NoModifier, KeyModifiers{}, 0},
                      // no hot-key counterpart, alone or beside ones that have one
                      ModifierCase{Qt::MetaModifier, std::nullopt, 0},
                      ModifierCase{Qt::ControlModifier | Qt::MetaModifier, std::nullopt, 0},
                      ModifierCase{Qt::ControlModifier | Qt::KeypadModifier, std::nullopt, 0},
                      ModifierCase{Qt::GroupSwitchModifier, std::nullopt, 0}));

// X servers may assign Alt to different modifier bits, so the bit is a parameter and not a
// constant. With bit 6 the result is 4 + 64 = 68.
TEST(KeyTranslation, AltFollowsTheServersModifierMap) {
    EXPECT_EQ(KeyTranslation::xModifierMask(KeyModifiers{true, true, false}, 1 << 6), 4 | (1 << 6));
}

// The last two lines fail for opposite reasons: the first has usable modifiers but a key without a
// keysym, the second a usable key but a modifier without a counterpart.
TEST(KeyTranslation, CombinationNeedsBothKeyAndModifiers) {
    EXPECT_EQ(KeyTranslation::translate(Qt::CTRL | Qt::ALT | Qt::Key_R),
              (KeyTranslation::Combination{'r', KeyModifiers{true, true, false}}));
    EXPECT_EQ(KeyTranslation::translate(Qt::CTRL | Qt::ALT | Qt::Key_P),
              (KeyTranslation::Combination{'p', KeyModifiers{true, true, false}}));
    EXPECT_FALSE(KeyTranslation::translate(Qt::CTRL | Qt::ALT | Qt::Key_LaunchMail));
    EXPECT_FALSE(KeyTranslation::translate(Qt::META | Qt::Key_R));
}

// The two texts are separate optionals because a combination can have a text for people and still
// have no portal trigger.
struct TextCase {
    QKeyCombination keys;
    std::optional<QString> native;
    std::optional<QString> trigger;
};

class CombinationTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(CombinationTexts, NameTheCombinationForPeopleAndForThePortal) {
    const TextCase& c = GetParam();
    EXPECT_EQ(KeyTranslation::nativeText(c.keys), c.native);
    EXPECT_EQ(KeyTranslation::shortcutTrigger(c.keys), c.trigger);
}

// The portal form writes modifiers in capitals and names the key as its keysym, hence a lower-case
// "r" and "Escape" where people read "R" and "Esc". Letter case matters here, since the trigger is
// compared as exact text.
INSTANTIATE_TEST_SUITE_P(
    Table, CombinationTexts,
    ::testing::Values(
        TextCase{Qt::CTRL | Qt::ALT | Qt::Key_R, QStringLiteral("Ctrl+Alt+R"), QStringLiteral("CTRL+ALT+r")},
        TextCase{Qt::CTRL | Qt::ALT | Qt::Key_P, QStringLiteral("Ctrl+Alt+P"), QStringLiteral("CTRL+ALT+p")},
        TextCase{Qt::CTRL | Qt::SHIFT | Qt::Key_1, QStringLiteral("Ctrl+Shift+1"),
                 QStringLiteral("CTRL+SHIFT+1")},
        TextCase{Qt::ALT | Qt::Key_A, QStringLiteral("Alt+A"), QStringLiteral("ALT+a")},
        TextCase{Qt::SHIFT | Qt::Key_F9, QStringLiteral("Shift+F9"), QStringLiteral("SHIFT+F9")},
        TextCase{Qt::CTRL | Qt::ALT | Qt::Key_Escape, QStringLiteral("Ctrl+Alt+Esc"),
                 QStringLiteral("CTRL+ALT+Escape")},
        // punctuation has a text for people but no keysym name here; Meta cannot be grabbed at all
        TextCase{Qt::CTRL | Qt::ALT | Qt::Key_Minus, QStringLiteral("Ctrl+Alt+-"), std::nullopt},
        TextCase{Qt::META | Qt::Key_R, std::nullopt, std::nullopt}));

} // namespace
