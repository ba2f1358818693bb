#pragma once

#include <QFlags>
#include <QRegion>

class QWidget;
class QWindow;

// Stacking levels of Lumora's floating windows; higher levels stay above lower ones.
enum class WindowLevel {
    Floating = 3,      // control panel, permissions window
    Status = 25,       // recording bar, camera bubble
    ScreenSaver = 1000 // countdown, click overlay
};

enum class FloatingOption {
    None = 0,
    NonActivating = 1 << 0, // never takes focus; shown without activating Lumora
    ClickThrough = 1 << 1,  // every click goes to what is below
    Translucent = 1 << 2,   // per-pixel alpha (only blended where a compositor runs)
};
Q_DECLARE_FLAGS(FloatingOptions, FloatingOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FloatingOptions)

// Makes a top-level widget a borderless floating window at a level, on every desktop (sticky)
// and above full-screen windows. The screen-saver level bypasses the window manager. Call it
// before the window is first shown. Whenever such a window is shown, every visible floating
// window is raised again in level order, so a higher level is never covered by a lower one.
void makeFloatingWindow(QWidget* window, WindowLevel level,
                        FloatingOptions options = FloatingOption::NonActivating);
WindowLevel windowLevel(const QWidget* window);

// Sets the window's bounding shape on X11; unlike QWidget::setMask an empty region is allowed
// and hides the window's every pixel. Returns false where there is no X11 window to shape.
bool setWindowShape(QWidget* window, const QRegion& region);
// Clears the bounding shape again (the whole rectangle shows).
void clearWindowShape(QWidget* window);
// Gives the window an empty input shape, so the pointer passes through all of it.
bool makeInputTransparent(QWidget* window);
