#pragma once

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <memory>

class QWidget;
class WindowSystem;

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

// Lumora's floating windows over the session's window system. One per application, built by the
// composition root and handed to every window; it outlives them. Main thread only.
class FloatingWindows final : public QObject {
public:
    explicit FloatingWindows(std::shared_ptr<WindowSystem> system);
    ~FloatingWindows() override;

    // Makes a top-level widget a borderless floating window at a level, on every desktop and
    // above full-screen windows. The screen-saver level bypasses the window manager. Call it
    // before the window is first shown. Whenever such a window is shown, every visible floating
    // window is raised again in level order, so a higher level is never covered by a lower one.
    void makeFloating(QWidget* window, WindowLevel level, FloatingOptions options = FloatingOption::NonActivating);

    WindowSystem& system() const { return *m_system; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restack();

    std::shared_ptr<WindowSystem> m_system;
    QVector<QPointer<QWidget>> m_windows;
};

WindowLevel windowLevel(const QWidget* window);
