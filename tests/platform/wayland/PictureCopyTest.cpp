#include "platform/wayland/PictureCopy.h"
#include "platform/wayland/CursorOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct StrideCase {
    int chunkStride;
    int width;
    int expected;
};

TEST(PictureCopy, EffectiveStride) {
    const StrideCase cases[] = {
        {0, 640, 2560},    // packed producers may leave it 0
        {2560, 640, 2560}, // exact
        {2624, 640, 2624}, // padded rows
        {100, 640, 2560},  // less than a row cannot be right
        {-2560, 640, 2560},
    };
    for (const StrideCase& c : cases)
        EXPECT_EQ(PictureCopy::effectiveStride(c.chunkStride, c.width), c.expected) << c.chunkStride;
}

TEST(PictureCopy, RefusesPicturesThatDoNotFitTheirMapping) {
    std::vector<uint8_t> bytes(100 * 4 * 10);
    const auto picture = [&](int width, int height, int stride, size_t mapped) {
        return SourcePicture{bytes.data(), mapped, width, height, stride};
    };
    EXPECT_TRUE(PictureCopy::fits(picture(100, 10, 400, bytes.size())));
    EXPECT_TRUE(PictureCopy::fits(picture(90, 10, 400, 400 * 9 + 360))); // the last row needs only its pixels
    EXPECT_FALSE(PictureCopy::fits(picture(90, 10, 400, 400 * 9 + 359)));
    EXPECT_FALSE(PictureCopy::fits(picture(100, 11, 400, bytes.size())));
    EXPECT_FALSE(PictureCopy::fits(picture(100, 10, 396, bytes.size()))); // stride shorter than a row
    EXPECT_FALSE(PictureCopy::fits(SourcePicture{nullptr, 4000, 100, 10, 400}));
}

// The same-size copy writes in 64-byte blocks to 16-byte aligned addresses: a picture whose rows
// or start do not fall on those must still arrive whole, and nothing beyond the frame is touched.
TEST(PictureCopy, CopiesEveryByteOfUnevenRowsAndStartsAndNothingBeyond) {
    struct Case {
        int width, height, padding, destinationOffset;
    };
    const Case cases[] = {
        {1, 1, 0, 0},    {3, 5, 0, 4},      {16, 4, 0, 0},  {17, 3, 0, 12}, // packed: one run over the plane
        {5, 7, 12, 0},   {33, 9, 4, 8},     {64, 2, 64, 4},                 // padded: row by row
        {1920, 2, 0, 4}, {1921, 3, 256, 0},
    };
    for (const Case& c : cases) {
        const int stride = c.width * 4 + c.padding;
        std::vector<uint8_t> source(size_t(stride) * c.height);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = uint8_t(i * 7 + 3);
        const size_t frameBytes = size_t(c.width) * c.height * 4;
        constexpr size_t kGuard = 80;
        std::vector<uint8_t> out(c.destinationOffset + frameBytes + kGuard, 0xA5);
        PictureCopy::copyInto(SourcePicture{source.data(), source.size(), c.width, c.height, stride},
                              out.data() + c.destinationOffset, c.width, c.height);
        bool whole = true;
        for (int y = 0; y < c.height; ++y)
            whole = whole && std::equal(source.begin() + size_t(y) * stride,
                                        source.begin() + size_t(y) * stride + size_t(c.width) * 4,
                                        out.begin() + c.destinationOffset + size_t(y) * c.width * 4);
        EXPECT_TRUE(whole) << c.width << "x" << c.height << " +" << c.padding << " at "
                           << c.destinationOffset;
        const bool untouched =
            std::all_of(out.begin(), out.begin() + c.destinationOffset,
                        [](uint8_t b) { return b == 0xA5; }) &&
            std::all_of(out.end() - kGuard, out.end(), [](uint8_t b) { return b == 0xA5; });
        EXPECT_TRUE(untouched) << c.width << "x" << c.height << " +" << c.padding << " at "
                               << c.destinationOffset;
    }
}

TEST(PictureCopy, CopiesPaddedRowsIntoPackedOnesAndScalesToTheFrameSize) {
    const int width = 8, height = 4, stride = width * 4 + 12;
    std::vector<uint8_t> source(size_t(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &source[size_t(y) * stride + x * 4];
            p[0] = uint8_t(y * 16 + x), p[1] = 0x20, p[2] = 0x40, p[3] = 0xff;
        }
    const SourcePicture picture{source.data(), source.size(), width, height, stride};

    std::vector<uint8_t> same(size_t(width) * height * 4);
    PictureCopy::copyInto(picture, same.data(), width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(same[(size_t(y) * width + x) * 4], uint8_t(y * 16 + x)) << x << "," << y;

    std::vector<uint8_t> half(size_t(width / 2) * (height / 2) * 4);
    PictureCopy::copyInto(picture, half.data(), width / 2, height / 2);
    for (size_t i = 0; i < half.size(); i += 4) {
        EXPECT_EQ(half[i + 1], 0x20); // no padding byte blended in
        EXPECT_EQ(half[i + 2], 0x40);
    }
    EXPECT_NEAR(half[0], (0 + 1 + 16 + 17) / 4.0, 1.0); // a box of four
}

TEST(CursorOverlay, BlendsAtTheHotspotScaledWithTheFrameAndClippedAtItsEdges) {
    // A 2 × 2 cursor: opaque red on the top row, half-transparent white (premultiplied) below.
    const uint8_t bitmap[16] = {0, 0, 255, 255, 0, 0, 255, 255, 128, 128, 128, 128, 128, 128, 128, 128};
    CursorOverlay cursor;
    cursor.setBitmap(bitmap, 2, 2, 8, false, 1, 1);
    cursor.setPosition(5, 3, true);

    std::vector<uint8_t> frame(10 * 6 * 4, 0);
    cursor.drawOnto(frame.data(), 10, 6, 10, 6);
    const auto px = [&](int x, int y) { return &frame[(size_t(y) * 10 + x) * 4]; };
    EXPECT_EQ(px(4, 2)[2], 255); // hotspot (1,1) lands on (5,3): the top-left pixel at (4,2)
    EXPECT_EQ(px(5, 2)[2], 255);
    EXPECT_EQ(px(4, 3)[0], 128); // half white over black
    EXPECT_EQ(px(6, 2)[2], 0);   // outside the cursor
    EXPECT_EQ(px(3, 2)[2], 0);

    std::vector<uint8_t> scaled(5 * 3 * 4, 0); // the same picture shown at half size
    cursor.drawOnto(scaled.data(), 5, 3, 10, 6);
    EXPECT_EQ(scaled[(size_t(1) * 5 + 2) * 4 + 2], 255);

    cursor.setPosition(0, 0, true); // partly off the top-left corner: no write outside
    std::vector<uint8_t> corner(10 * 6 * 4, 0);
    cursor.drawOnto(corner.data(), 10, 6, 10, 6);
    EXPECT_EQ(corner[0], 128);

    cursor.setPosition(5, 3, false);
    std::vector<uint8_t> hidden(10 * 6 * 4, 0);
    cursor.drawOnto(hidden.data(), 10, 6, 10, 6);
    EXPECT_EQ(hidden, std::vector<uint8_t>(10 * 6 * 4, 0));
}

// A pointer moving over a still picture: the next frame is a copy of the last one with the old
// cursor taken off and the new one drawn, which must look as if drawn on the clean picture.
TEST(CursorOverlay, AFrameCopiedFromTheLastOneGetsItsCleanPictureBackUnderTheOldCursor) {
    struct Move {
        int x, y, toX, toY;
        int frameWidth, frameHeight; // of a 12 × 8 source
    };
    const Move moves[] = {
        {5, 3, 6, 4, 12, 8},   {1, 1, 11, 7, 12, 8}, // partly off the top left, then off the bottom right
        {0, 0, 0, 0, 12, 8},   {6, 4, 2, 2, 6, 4},   // not moved; a frame at half size
        {-9, -9, 5, 5, 12, 8},                       // wholly off the picture, then on it
    };
    std::vector<uint8_t> bitmap(3 * 3 * 4);
    for (size_t i = 0; i < bitmap.size(); ++i)
        bitmap[i] = uint8_t(40 + i * 5);
    for (const Move& m : moves) {
        const size_t bytes = size_t(m.frameWidth) * m.frameHeight * 4;
        std::vector<uint8_t> clean(bytes);
        for (size_t i = 0; i < bytes; ++i)
            clean[i] = uint8_t(i * 13);
        CursorOverlay cursor;
        cursor.setBitmap(bitmap.data(), 3, 3, 12, false, 1, 1);
        cursor.setPosition(m.x, m.y, true);
        std::vector<uint8_t> last = clean;
        cursor.drawKeepingUnder(last.data(), m.frameWidth, m.frameHeight, 12, 8);

        std::vector<uint8_t> next = last;
        cursor.restoreUnder(next.data(), m.frameWidth);
        EXPECT_EQ(next, clean) << m.x << "," << m.y << " in " << m.frameWidth;
        cursor.setPosition(m.toX, m.toY, true);
        cursor.drawKeepingUnder(next.data(), m.frameWidth, m.frameHeight, 12, 8);
        std::vector<uint8_t> expected = clean;
        cursor.drawOnto(expected.data(), m.frameWidth, m.frameHeight, 12, 8);
        EXPECT_EQ(next, expected) << "to " << m.toX << "," << m.toY << " in " << m.frameWidth;
    }
}

TEST(CursorOverlay, SwapsRedAndBlueOfAnRgbaBitmap) {
    const uint8_t rgba[4] = {255, 0, 0, 255};
    CursorOverlay cursor;
    cursor.setBitmap(rgba, 1, 1, 4, true, 0, 0);
    cursor.setPosition(0, 0, true);
    uint8_t frame[4] = {};
    cursor.drawOnto(frame, 1, 1, 1, 1);
    EXPECT_EQ(frame[2], 255); // red lands in BGRA's R
    EXPECT_EQ(frame[0], 0);
}

} // namespace
