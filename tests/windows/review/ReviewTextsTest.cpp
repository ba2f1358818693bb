/*
 * Pins down the wording of the review window's texts: the summary line, export file names, the
 * export button's progress title, and the messages after a trim, a copy or a recording with drops.
 * The functions tested take plain values and return a string, so no window, file or event loop is
 * needed. The summary and progress cases are parameterised; the others are direct comparisons.
 */
#include "windows/review/ReviewTexts.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The decimal mark and unit follow the locale, so the expected size is built in the same way and
// not written out. SizesAreDecimal below checks the base that this helper relies on.
QString size(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

struct SummaryCase {
    // Becomes the end of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* name;
    MovieFacts facts;
    qint64 bytes;
    QString expected;
};

class SummaryLineTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryLineTest, JoinsDurationSizeAndPictureSize) {
    EXPECT_EQ(ReviewTexts::summaryLine(GetParam().facts, GetParam().bytes).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SummaryLineTest,
    ::testing::Values(
        SummaryCase{"normal", MovieFacts{65.4, QSize(1920, 1080)}, 12'345'678,
                    QStringLiteral("01:05 \u00B7 ") + size(12'345'678) + QStringLiteral(" \u00B7 1920\u00D71080")},
        SummaryCase{"no_video", MovieFacts{3.0, std::nullopt}, 48'000, QStringLiteral("00:03 \u00B7 ") + size(48'000)},
        SummaryCase{"unreadable_size", MovieFacts{3.0, QSize(320, 240)}, 0,
                    QStringLiteral("00:03 \u00B7 ") + size(0) + QStringLiteral(" \u00B7 320\u00D7240")},
        SummaryCase{"nothing_readable", MovieFacts{}, 0, QStringLiteral("00:00 \u00B7 ") + size(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// 1'500'000 / 1000² is 1.5, while division by 1024² would show 1.4.
TEST(ReviewTexts, SizesAreDecimal) { EXPECT_TRUE(size(1'500'000).contains(QStringLiteral("1.5"))) << size(1'500'000).toStdString(); }

TEST(ReviewTexts, ExportNamesSitNextToTheRecording) {
    const QString recording = QStringLiteral("/home/u/Videos/Lumora/Lumora 2026-01-02 at 10.00.00.mov");
    // Only the last extension is replaced; the dots in "10.00.00" belong to the name and stay.
    EXPECT_EQ(ReviewTexts::exportDestination(recording, false),
              QStringLiteral("/home/u/Videos/Lumora/Lumora 2026-01-02 at 10.00.00.mp4"));
    EXPECT_EQ(ReviewTexts::exportDestination(recording, true),
              QStringLiteral("/home/u/Videos/Lumora/Lumora 2026-01-02 at 10.00.00 (trimmed).mp4"));
}

struct ProgressCase {
    float progress;
    const char* expected;
};

class ExportingTitleTest : public ::testing::TestWithParam<ProgressCase> {};

// 0.999 gives 99, so 100% is kept for a finished export. 0.42f is stored slightly below 0.42:
// multiplied by 100 in float it rounds to 42, but in double it stays below and would be cut to 41.
TEST_P(ExportingTitleTest, CutsThePercentageOffNeverRoundingUp) {
    EXPECT_EQ(ReviewTexts::exportingTitle(GetParam().progress).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Progress, ExportingTitleTest,
                         ::testing::Values(ProgressCase{0.0f, "Exporting 0%"}, ProgressCase{0.009f, "Exporting 0%"},
                                           ProgressCase{0.42f, "Exporting 42%"}, ProgressCase{0.5f, "Exporting 50%"},
                                           ProgressCase{0.999f, "Exporting 99%"}, ProgressCase{1.0f, "Exporting 100%"}));

TEST(ReviewTexts, MessagesNameTheRangeAndTheCopiedKind) {
    // Both ends are cut to the whole second: 1.9 becomes 00:01 and 65.2 becomes 01:05.
    TimeRange range{MediaTime::fromSeconds(1.9, 600), MediaTime::fromSeconds(65.2, 600)};
    EXPECT_EQ(ReviewTexts::trimmedMessage(range), QStringLiteral("Trimmed to 00:01\u201301:05 \u00B7 export to save"));
    // The kind is the last extension in capitals, so the ".b" in the name is ignored.
    EXPECT_EQ(ReviewTexts::copiedMessage("/v/a.b.mov"), QStringLiteral("Copied MOV \u2014 paste into Slack, Mail, Files\u2026"));
    EXPECT_EQ(ReviewTexts::copiedMessage("/v/a (trimmed).mp4"),
              QStringLiteral("Copied MP4 \u2014 paste into Slack, Mail, Files\u2026"));
}

TEST(ReviewTexts, DroppedMessageNamesOnlyTheTracksThatLostSomethingWhereverItWasLost) {
    // Losses of one track are added up over capture and writer, as in 2 + 3 = 5 video frames. A
    // track with none is left out, one is singular, and the order stays video, microphone, system
    // audio.
    const struct {
        DropCounts drops;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{.capture = {.video = 1}}, "Dropped while recording: 1 video frame"},
        {{.capture = {.video = 2}, .writer = {.video = 3}}, "Dropped while recording: 5 video frames"},
        {{.writer = {.microphone = 1, .systemAudio = 4}},
         "Dropped while recording: 1 microphone buffer, 4 system audio buffers"},
        {{.capture = {.video = 7, .systemAudio = 1}, .writer = {.microphone = 2}},
         "Dropped while recording: 7 video frames, 2 microphone buffers, 1 system audio buffer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReviewTexts::droppedMessage(c.drops).toStdString(), c.expected);
}

} // namespace
