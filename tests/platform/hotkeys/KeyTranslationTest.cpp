#include "platform/hotkeys/KeyTranslation.h"

#include <gtest/gtest.h>

using KeyTranslation::KeyModifiers;

namespace {

struct KeyCase {
    int macKeyCode;
    std::optional<std::uint32_t> keysym;
};

class MacKeyCodes : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MacKeyCodes, NameTheKeyAtTheirAnsiPosition) {
    EXPECT_EQ(KeyTranslation::keysymForMacKeyCode(GetParam().macKeyCode), GetParam().keysym);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacKeyCodes,
    ::testing::Values(KeyCase{15, 'r'}, KeyCase{35, 'p'}, KeyCase{0, 'a'}, KeyCase{6, 'z'}, KeyCase{16, 'y'},
                      KeyCase{17, 't'}, KeyCase{18, '1'}, KeyCase{23, '5'}, KeyCase{22, '6'},
                      KeyCase{29, '0'}, KeyCase{27, '-'}, KeyCase{50, '`'}, KeyCase{49, ' '},
                      KeyCase{53, 0xff1b}, KeyCase{122, 0xffbe}, KeyCase{111, 0xffc9}, KeyCase{123, 0xff51},
                      // gaps in the table, negative and out of range
                      KeyCase{10, std::nullopt}, KeyCase{52, std::nullopt}, KeyCase{-1, std::nullopt},
                      KeyCase{128, std::nullopt}, KeyCase{0x7fffffff, std::nullopt}));

struct MaskCase {
    int mask;
    std::optional<KeyModifiers> modifiers;
    std::uint16_t xMask; // with Alt on Mod1
};

class CarbonMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CarbonMasks, BecomeXModifiers) {
    const MaskCase& c = GetParam();
    const std::optional<KeyModifiers> modifiers = KeyTranslation::modifiersForMacMask(c.mask);
    ASSERT_EQ(modifiers, c.modifiers);
    if (modifiers) {
        EXPECT_EQ(KeyTranslation::xModifierMask(*modifiers, 8), c.xMask);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CarbonMasks,
    ::testing::Values(MaskCase{2304, KeyModifiers{true, true, false}, 4 | 8}, // Command + Option
                      MaskCase{256, KeyModifiers{true, false, false}, 4},     // Command
                      MaskCase{2048, KeyModifiers{false, true, false}, 8},    // Option
                      MaskCase{4096, KeyModifiers{true, false, false}, 4},    // Control
                      MaskCase{512, KeyModifiers{false, false, true}, 1},     // Shift
                      MaskCase{256 | 4096, KeyModifiers{true, false, false}, 4},
                      MaskCase{2304 | 512, KeyModifiers{true, true, true}, 1 | 4 | 8},
                      MaskCase{8192 | 16384 | 32768, KeyModifiers{true, true, true},
                               1 | 4 | 8}, // right-hand keys
                      MaskCase{0, KeyModifiers{}, 0},
                      MaskCase{1024, std::nullopt, 0},         // Caps Lock is no hot-key modifier
                      MaskCase{2304 | 128, std::nullopt, 0},   // mouse button bit
                      MaskCase{2304 | 65536, std::nullopt, 0}, // beyond the known bits
                      MaskCase{-2304, std::nullopt, 0}));

TEST(KeyTranslation, AltFollowsTheServersModifierMap) {
    EXPECT_EQ(KeyTranslation::xModifierMask(KeyModifiers{true, true, false}, 1 << 6), 4 | (1 << 6));
}

TEST(KeyTranslation, CombinationNeedsBothKeyAndMask) {
    EXPECT_EQ(KeyTranslation::translate(15, 2304),
              (KeyTranslation::Combination{'r', KeyModifiers{true, true, false}}));
    EXPECT_EQ(KeyTranslation::translate(35, 2304),
              (KeyTranslation::Combination{'p', KeyModifiers{true, true, false}}));
    EXPECT_FALSE(KeyTranslation::translate(10, 2304));
    EXPECT_FALSE(KeyTranslation::translate(15, 1024));
}

struct TextCase {
    int keyCode;
    int mask;
    std::optional<QString> native;
    std::optional<QString> trigger;
};

class CombinationTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(CombinationTexts, NameTheCombinationForPeopleAndForThePortal) {
    const TextCase& c = GetParam();
    EXPECT_EQ(KeyTranslation::nativeText(c.keyCode, c.mask), c.native);
    EXPECT_EQ(KeyTranslation::shortcutTrigger(c.keyCode, c.mask), c.trigger);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CombinationTexts,
    ::testing::Values(TextCase{15, 2304, QStringLiteral("Ctrl+Alt+R"), QStringLiteral("CTRL+ALT+r")},
                      TextCase{35, 2304, QStringLiteral("Ctrl+Alt+P"), QStringLiteral("CTRL+ALT+p")},
                      TextCase{18, 256 | 512, QStringLiteral("Ctrl+Shift+1"), QStringLiteral("CTRL+SHIFT+1")},
                      TextCase{0, 2048, QStringLiteral("Alt+A"), QStringLiteral("ALT+a")},
                      // keys whose keysym is not its own name, and masks without a counterpart
                      TextCase{53, 2304, std::nullopt, std::nullopt},
                      TextCase{27, 2304, std::nullopt, std::nullopt},
                      TextCase{15, 1024, std::nullopt, std::nullopt}));

} // namespace
