/*
 * Checks how an exported movie's video track is handled: copied whole, cut at key frames, or
 * encoded anew. copySpan picks the key-frame stretch that can be reused, and chooseVideoRoute
 * combines that optional span with facts about the source, the size bounds and whether the movie
 * is trimmed. The H.264 tests cover the data side of copying: reading and writing the
 * parameter-set record, and turning a start-code stream into length-prefixed units. The two route
 * tests run over tables whose first column names the row in a failure message.
 */
#include "platform/export/VideoRoute.h"
#include "platform/export/H264ParameterSets.h"

#include <gtest/gtest.h>

namespace {

// The span runs from the first key frame at or after the start to the last one at or before the
// end, and is absent unless the first lies before the last. With keys 0, 4, 8 and the range 1 to
// 7.5 both ends land on 4, so nothing is left; stretching the end to 8.5 gives 4 to 8.
TEST(CopySpanTest, CopiesFromTheFirstKeyFrameInTheRangeToTheLastOne) {
    const std::vector<double> everySecond{0, 1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        std::vector<double> keys;
        double start, end;
        std::optional<CopySpan> span;
    };
    // The rounded-ticks row needs a small tolerance: key 0.9999999 has to count as being at start
    // 1. An exact comparison would take 2 as both first and last key and return no span.
    const Case cases[] = {
        {"cuts between key frames", everySecond, 0.5, 4.5, CopySpan{1, 4}},
        {"cuts on key frames keep them", everySecond, 1, 4, CopySpan{1, 4}},
        {"a start at the very beginning", everySecond, 0, 2.5, CopySpan{0, 2}},
        {"an end past the last key frame", everySecond, 3.5, 9, CopySpan{4, 5}},
        {"no key frame in the range", everySecond, 1.2, 1.8, std::nullopt},
        {"a single key frame leaves nothing between the ends", everySecond, 0.5, 1.5, std::nullopt},
        {"key frames far apart", {0, 4, 8}, 1, 7.5, std::nullopt},
        {"key frames far apart around a long range", {0, 4, 8}, 1, 8.5, CopySpan{4, 8}},
        {"rounded container ticks", {0, 0.9999999, 2}, 1, 2, CopySpan{0.9999999, 2}},
        {"no key frames at all", {}, 0, 5, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copySpan(c.keys, c.start, c.end), c.span) << c.what;
}

TEST(VideoRouteTest, OnlyH264ThatNeedsNoScalingIsCopiedOrCutWithoutReencoding) {
    // This baseline qualifies for both copying and cutting. The later rows change one fact of it
    // at a time, so a failing row points at the fact that was misjudged.
    const VideoSourceFacts recording{.h264 = true,
                                     .size = {1920, 1080},
                                     .planar420Of8Bits = true,
                                     .reordersFrames = false,
                                     .lengthPrefixed = true,
                                     .encodableProfile = true};
    const QSize bounds{1920, 1080};
    const std::optional<CopySpan> span = CopySpan{1, 4};
    // Works on a copy, so a change made for one row cannot leak into the next.
    auto with = [&](auto change) {
        VideoSourceFacts facts = recording;
        change(facts);
        return facts;
    };
    struct Case {
        const char* what;
        VideoSourceFacts source;
        bool trimmed;
        std::optional<CopySpan> span;
        VideoRoute route;
    };
    // Cutting asks more of the source than copying: the 10-bit movie is copied when untrimmed but
    // encoded when trimmed. A wrong codec, an excessive size or a missing size rules out the plain
    // copy too.
    const Case cases[] = {
        {"untrimmed recording", recording, false, std::nullopt, VideoRoute::Copy},
        {"trimmed recording", recording, true, span, VideoRoute::SmartCut},
        {"trimmed without a key frame to copy from", recording, true, std::nullopt, VideoRoute::Encode},
        {"HEVC", with([](auto& f) { f.h264 = false; }), true, span, VideoRoute::Encode},
        {"HEVC untrimmed", with([](auto& f) { f.h264 = false; }), false, std::nullopt, VideoRoute::Encode},
        {"wider than the bounds", with([](auto& f) {
             f.size = {2560, 1080};
         }),
         true, span, VideoRoute::Encode},
        {"taller than the bounds, untrimmed", with([](auto& f) {
             f.size = {1920, 1200};
         }),
         false, std::nullopt, VideoRoute::Encode},
        {"smaller than the bounds", with([](auto& f) {
             f.size = {1280, 720};
         }),
         true, span, VideoRoute::SmartCut},
        {"no picture size", with([](auto& f) { f.size = {}; }), false, std::nullopt, VideoRoute::Encode},
        {"10-bit or 4:4:4", with([](auto& f) { f.planar420Of8Bits = false; }), true, span,
         VideoRoute::Encode},
        {"10-bit untrimmed is still copied", with([](auto& f) { f.planar420Of8Bits = false; }), false,
         std::nullopt, VideoRoute::Copy},
        {"B-frames", with([](auto& f) { f.reordersFrames = true; }), true, span, VideoRoute::Encode},
        {"start codes instead of a parameter-set record", with([](auto& f) { f.lengthPrefixed = false; }),
         true, span, VideoRoute::Encode},
        {"an odd profile", with([](auto& f) { f.encodableProfile = false; }), true, span, VideoRoute::Encode},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseVideoRoute(c.source, bounds, c.trimmed, c.span), c.route) << c.what;
}

// Parsing and writing must be exact inverses, including the bytes after the last set, or the
// copied track would get a different record from its source.
TEST(H264ParameterSetsTest, RecordKeepsEverySetAndTheHighProfileTail) {
    const QByteArray avcC = QByteArray::fromHex("01640028ffe1000467640028"
                                                "010004"
                                                "68ee3cb0"
                                                "fdf8f800");
    auto record = h264::parseRecord(avcC);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lengthSize, 4);
    ASSERT_EQ(record->sps.size(), 1);
    EXPECT_EQ(record->sps[0], QByteArray::fromHex("67640028"));
    ASSERT_EQ(record->pps.size(), 1);
    EXPECT_EQ(record->extension, QByteArray::fromHex("fdf8f800"));
    EXPECT_EQ(h264::writeRecord(*record), avcC);

    // The added sets are five bytes long and the first ones four, so the writer has to update the
    // counts and store a length for each set.
    record->sps.append(QByteArray::fromHex("6764002801"));
    record->pps.append(QByteArray::fromHex("68ee3cb001"));
    auto joined = h264::parseRecord(h264::writeRecord(*record));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->sps.size(), 2);
    EXPECT_EQ(joined->pps.size(), 2);
    EXPECT_EQ(joined->pps[1], QByteArray::fromHex("68ee3cb001"));
    EXPECT_EQ(joined->extension, record->extension);

    // A start code followed by a set is not a record and must be refused, not misread.
    EXPECT_FALSE(h264::parseRecord(QByteArray::fromHex("0000000167")));
    // The set announces 0x0010, that is 16 bytes, but only three follow.
    EXPECT_FALSE(h264::parseRecord(QByteArray::fromHex("01640028ffe10010676400")))
        << "a set longer than the record";
}

// Splitting must accept both start-code lengths in one stream and leave zero padding out of the
// unit before it.
TEST(H264ParameterSetsTest, StartCodeStreamBecomesLengthPrefixedUnitsWithoutParameterSets) {
    // 4- and 3-byte start codes, a parameter set, trailing zeros before the next start code.
    const QByteArray stream = QByteArray::fromHex("00000001676400280000000168ee3cb0"
                                                  "0000000106050102"
                                                  "000001658880000000"
                                                  "000001010203");
    EXPECT_EQ(h264::splitAnnexB(stream).size(), 5);
    // Of the five units, 67640028 and 68ee3cb0 are dropped as parameter sets. The other three get
    // a four-byte big-endian length: 06050102 is preceded by 4, and 658880 by 3, since the zeros
    // after it are padding.
    EXPECT_EQ(h264::lengthPrefixedWithoutParameterSets(stream), QByteArray::fromHex("0000000406050102"
                                                                                    "00000003658880"
                                                                                    "00000003010203"));
}

} // namespace
