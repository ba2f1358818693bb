#include "windows/bubble/BubbleGeometry.h"

#include <gtest/gtest.h>

#include <QDebug>

namespace {

using namespace BubbleGeometry;

std::string show(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Two screens side by side; the first has a panel of 25 along its top edge.
const BubbleScreen kLeft{11, QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
const BubbleScreen kRight{12, QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};

struct SizeCase {
    BubbleShape shape;
    long long index;
    QSizeF expected;
};

class DimensionsTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DimensionsTest, MatchesTheTable) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(dimensions(c.shape, c.index), c.expected) << "shape " << int(c.shape) << " index " << c.index;
}

INSTANTIATE_TEST_SUITE_P(
    AllShapesAndIndices, DimensionsTest,
    ::testing::Values(SizeCase{BubbleShape::circle, 0, {130, 130}}, SizeCase{BubbleShape::circle, 1, {190, 190}},
                      SizeCase{BubbleShape::circle, 2, {270, 270}}, SizeCase{BubbleShape::circle, 3, {370, 370}},
                      SizeCase{BubbleShape::rounded, 0, {130, 130}}, SizeCase{BubbleShape::rounded, 1, {190, 190}},
                      SizeCase{BubbleShape::rounded, 2, {270, 270}}, SizeCase{BubbleShape::rounded, 3, {370, 370}},
                      // 130 × 1.45 = 188.5 and 370 × 1.45 = 536.5 round up; heights come
                      // from the unrounded product (106.03…, 301.78…).
                      SizeCase{BubbleShape::wide, 0, {189, 106}}, SizeCase{BubbleShape::wide, 1, {276, 155}},
                      SizeCase{BubbleShape::wide, 2, {392, 220}}, SizeCase{BubbleShape::wide, 3, {537, 302}},
                      // Out-of-range indices clamp to the ends of the table.
                      SizeCase{BubbleShape::circle, 7, {370, 370}}, SizeCase{BubbleShape::circle, -2, {130, 130}},
                      SizeCase{BubbleShape::wide, 7, {537, 302}}, SizeCase{BubbleShape::wide, -2, {189, 106}},
                      SizeCase{BubbleShape::rounded, 1LL << 40, {370, 370}},
                      SizeCase{BubbleShape::rounded, -(1LL << 40), {130, 130}}));

struct FrameCase {
    const char* name;
    QRectF frame;
    QSizeF size;
    QList<BubbleScreen> screens;
    QRectF expected;
};

class ResizedTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ResizedTest, KeepsTheCentreInsideTheScreen) {
    const FrameCase& c = GetParam();
    const QRectF result = resized(c.frame, c.size, c.screens);
    EXPECT_EQ(result, c.expected) << c.name << ": got " << show(result) << ", want " << show(c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizedTest,
    ::testing::Values(
        // Circle 190 centred at (500, 400) to wide: the centre stays.
        FrameCase{"reshape keeps the centre", QRectF(405, 305, 190, 190), {276, 155}, {kLeft}, QRectF(362, 322.5, 276, 155)},
        FrameCase{"shrink keeps the centre", QRectF(405, 305, 190, 190), {130, 130}, {kLeft}, QRectF(435, 335, 130, 130)},
        // Near the right edge, growing to 370 would end past 1440: pushed left to 1440 - 8.
        FrameCase{"pushed in from the right edge", QRectF(1240, 400, 190, 190), {370, 370}, {kLeft}, QRectF(1062, 310, 370, 370)},
        // Near the top, the panel's 25 plus the inset bound the top edge.
        FrameCase{"pushed below the top panel", QRectF(100, 26, 130, 130), {370, 370}, {kLeft}, QRectF(8, 33, 370, 370)},
        FrameCase{"pushed up from the bottom", QRectF(600, 800, 190, 190), {270, 270}, {kLeft}, QRectF(560, 622, 270, 270)},
        // Clamped on the screen it lies on most, not the main one.
        FrameCase{"clamped on its own screen", QRectF(3250, 500, 190, 190), {370, 370}, {kLeft, kRight}, QRectF(2982, 410, 370, 370)},
        // Larger than the available area: the upper bound wins.
        FrameCase{"larger than the screen", QRectF(40, 40, 190, 190), {537, 302},
                  {BubbleScreen{1, QRect(0, 0, 400, 300), QRect(0, 0, 400, 300)}}, QRectF(-145, -10, 537, 302)},
        // Off every screen: left where the centre puts it.
        FrameCase{"off every screen", QRectF(5000, 5000, 190, 190), {370, 370}, {kLeft, kRight}, QRectF(4910, 4910, 370, 370)}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(BubbleGeometryTest, FirstFrameSitsAtTheBottomLeftCornerOfTheMainScreen) {
    struct Case {
        QList<BubbleScreen> screens;
        QRectF expected;
    };
    const Case cases[] = {
        // Available area from (0, 25) to (1440, 900): 40 in from the left, 40 up from the bottom.
        {{kLeft, kRight}, QRectF(40, 670, 190, 190)},
        // A dock of 25 along the bottom edge instead.
        {{BubbleScreen{1, QRect(0, 0, 1440, 900), QRect(0, 0, 1440, 875)}}, QRectF(40, 645, 190, 190)},
        // The main screen first, wherever it is.
        {{kRight, kLeft}, QRectF(1480, 810, 190, 190)},
        // No screen at all: a 1440 x 900 area at the origin.
        {{}, QRectF(40, 670, 190, 190)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialFrame(c.screens), c.expected) << show(initialFrame(c.screens));
}

TEST(BubbleGeometryTest, FirstSizingKeepsTheCentreOfTheFirstFrame) {
    const QRectF first = initialFrame({kLeft});
    EXPECT_EQ(resized(first, dimensions(BubbleShape::circle, 1), {kLeft}), QRectF(40, 670, 190, 190));
    EXPECT_EQ(resized(first, dimensions(BubbleShape::circle, 0), {kLeft}), QRectF(70, 700, 130, 130));
}

TEST(BubbleGeometryTest, EnsureOnMovesOnlyToAnotherScreen) {
    const QList<BubbleScreen> screens{kLeft, kRight};
    const QRectF dragged(700, 300, 276, 155);
    EXPECT_EQ(ensuredOn(dragged, kLeft, screens), dragged) << "already on the target";
    // Another screen: its bottom-left corner, same size, not clamped.
    EXPECT_EQ(ensuredOn(dragged, kRight, screens), QRectF(1480, 845, 276, 155));
    // A frame on no screen at all moves too.
    EXPECT_EQ(ensuredOn(QRectF(9000, 9000, 190, 190), kLeft, screens), QRectF(40, 670, 190, 190));
    // Screens without identifiers are told apart by their place.
    const BubbleScreen a{0, kLeft.geometry, kLeft.availableGeometry};
    const BubbleScreen b{0, kRight.geometry, kRight.availableGeometry};
    EXPECT_EQ(ensuredOn(dragged, a, {a, b}), dragged);
    EXPECT_EQ(ensuredOn(dragged, b, {a, b}), QRectF(1480, 845, 276, 155));
}

TEST(BubbleGeometryTest, ScreenOfIsTheOneWithTheLargestOverlap) {
    const QList<BubbleScreen> screens{kLeft, kRight};
    EXPECT_EQ(screenOf(QRectF(1400, 100, 190, 190), screens), kRight); // 40 on the left, 150 on the right
    EXPECT_EQ(screenOf(QRectF(1300, 100, 190, 190), screens), kLeft);
    EXPECT_EQ(screenOf(QRectF(-500, -500, 190, 190), screens), std::nullopt);
}

TEST(BubbleGeometryTest, CornerRadiusByShapeAndSize) {
    struct Case {
        BubbleShape shape;
        QSizeF size;
        double radius;
    };
    const Case cases[] = {
        {BubbleShape::circle, {190, 190}, 95},
        {BubbleShape::circle, {130, 130}, 65},
        {BubbleShape::circle, {276, 155}, 77.5}, // mid-resize: half the shorter side
        {BubbleShape::circle, {150, 240}, 75},
        {BubbleShape::rounded, {130, 130}, 26},
        {BubbleShape::rounded, {370, 370}, 26},
        {BubbleShape::wide, {276, 155}, 26},
        {BubbleShape::wide, {189, 106}, 26},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(cornerRadius(c.shape, c.size), c.radius) << int(c.shape) << " " << c.size.width() << "x" << c.size.height();
}

} // namespace
