#pragma once

#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

// Lumora's windows are laid out for screens of 720 points and more; a small monitor at a high
// scale offers less (a 1080-pixel-high one at scale 2 has 540 points), and a window taller than
// its screen puts its last rows out of reach. So each window fits itself to the available area
// of the screen it opens on, and a fixed-size one scrolls what no longer fits.
namespace ScreenFit {

// Left free between a window and the edges of the available area.
constexpr int kMargin = 12;

// `wanted` cut down to the available area less the margin on each side.
QSize within(const QSize& wanted, const QRect& available, int margin = kMargin);

// A frameless, transparent scroll area around `content` (which it takes), scrolling vertically
// only when the window is shorter than the content.
QScrollArea* scrolling(QWidget* content);

// The fixed size of a window whose content is `natural` in a scrolling() area: `natural` when
// it fits the available area, otherwise as tall as fits and wider by the scroll bar.
QSize fixedSize(const QSize& natural, const QRect& available, const QScrollArea& area);

} // namespace ScreenFit
