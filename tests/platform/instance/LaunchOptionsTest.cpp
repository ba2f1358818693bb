/*
 * Runs a table of command lines through the parser and compares the kind of launch, the request
 * and the exact error text. The arguments are given without the program name in front. Several
 * rows pin down which argument wins when they compete.
 */
#include "platform/instance/LaunchOptions.h"

#include <gtest/gtest.h>

namespace {

using Kind = LaunchOptions::Kind;
using Request = SingleInstance::Request;

struct Case {
    const char* name;
    QStringList arguments;
    Kind kind;
    Request request;
    const char* error;
};

class LaunchOptionsTable : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchOptionsTable, Parse) {
    const Case& c = GetParam();
    const LaunchOptions options = LaunchOptions::parse(c.arguments);
    EXPECT_EQ(options.kind, c.kind);
    // A request has meaning just for a launch, so the Activate in the other rows is filler and is
    // not compared.
    if (c.kind == Kind::Launch) {
        EXPECT_EQ(options.request, c.request);
    }
    EXPECT_EQ(options.error, QString::fromUtf8(c.error));
}

// Order matters: "--bogus -h" stops at the unknown option, while "--toggle-recording -h" gives
// help and the toggle is not carried out. Qt's own options are skipped together with their value,
// so in "-name --toggle-pause" the second word is a name and the start stays a plain one.
// Repeating a toggle is harmless; mixing the two is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchOptionsTable,
    ::testing::Values(
        Case{"Nothing", {}, Kind::Launch, Request::Activate, ""},
        Case{"ToggleRecording", {"--toggle-recording"}, Kind::Launch, Request::ToggleRecording, ""},
        Case{"TogglePause", {"--toggle-pause"}, Kind::Launch, Request::TogglePause, ""},
        Case{"SameToggleTwice", {"--toggle-pause", "--toggle-pause"}, Kind::Launch, Request::TogglePause, ""},
        Case{"Help", {"--help"}, Kind::Help, Request::Activate, ""},
        Case{"UnknownOptionBeforeHelp",
             {"--bogus", "-h"},
             Kind::Invalid,
             Request::Activate,
             "unknown option '--bogus'"},
        Case{"HelpAfterAToggle", {"--toggle-recording", "-h"}, Kind::Help, Request::Activate, ""},
        Case{"Version", {"--version"}, Kind::Version, Request::Activate, ""},
        Case{"QtOptionWithItsValue",
             {"-platform", "offscreen", "--toggle-recording"},
             Kind::Launch,
             Request::ToggleRecording,
             ""},
        Case{"QtOptionWithTwoDashesAndEquals",
             {"--style=Fusion", "-reverse", "--toggle-pause"},
             Kind::Launch,
             Request::TogglePause,
             ""},
        Case{"QtValueThatLooksLikeOurs", {"-name", "--toggle-pause"}, Kind::Launch, Request::Activate, ""},
        Case{"UnknownLongOption",
             {"--toggle-recordings"},
             Kind::Invalid,
             Request::Activate,
             "unknown option '--toggle-recordings'"},
        Case{"UnknownShortOption", {"-x"}, Kind::Invalid, Request::Activate, "unknown option '-x'"},
        Case{"PositionalArgument",
             {"movie.mov"},
             Kind::Invalid,
             Request::Activate,
             "unexpected argument 'movie.mov'"},
        Case{"TwoDifferentToggles",
             {"--toggle-recording", "--toggle-pause"},
             Kind::Invalid,
             Request::Activate,
             "--toggle-recording and --toggle-pause cannot be combined"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
