#pragma once

#include <QFlags>
#include <QHash>
#include <QPoint>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <memory>

class ManagedPlacement;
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

// Who puts the recording's floating windows (status and screen-saver levels) in place. Window
// managers of X11 sessions, and GNOME's and KDE's compositors for X11 windows on Wayland, put
// them where Lumora asks and keep them above. wlroots compositors such as sway place X11
// windows themselves (centred) and stack them by focus: there those windows bypass the window
// manager, which lands them where asked and above every application, and Lumora drags them
// itself. Windows that take the keyboard (the control panel) stay managed everywhere.
enum class FloatingPlacement { WindowManager, BypassWindowManager };

// The placement a session needs: Wayland desktops other than GNOME and KDE bypass.
// `currentDesktops` is XDG_CURRENT_DESKTOP, a colon-separated list.
FloatingPlacement floatingPlacementFor(bool waylandSession, const QString& currentDesktops);

// Lumora's floating windows over the session's window system. One per application, built by the
// composition root and handed to every window; it outlives them. Main thread only.
class FloatingWindows final : public QObject {
public:
    explicit FloatingWindows(std::shared_ptr<WindowSystem> system,
                             FloatingPlacement placement = FloatingPlacement::WindowManager);
    ~FloatingWindows() override;

    // Makes a top-level widget a borderless floating window at a level, on every desktop and
    // above full-screen windows. The screen-saver level bypasses the window manager, and so does
    // the status level where the placement says so. Windows above the floating level (the
    // recording's bar, bubble, countdown and click rings) have no task bar, pager or window
    // switcher entry; the panel and the welcome window keep theirs. Call it
    // before the window is first shown. Whenever such a window is shown, every visible floating
    // window is raised again in level order, so a higher level is never covered by a lower one.
    void makeFloating(QWidget* window, WindowLevel level, FloatingOptions options = FloatingOption::NonActivating);

    WindowSystem& system() const { return *m_system; }
    // Where the window manager ignores where Lumora put its managed windows (the panel, the
    // welcome window), this moves each there once it is mapped.
    void setManagedPlacement(std::shared_ptr<ManagedPlacement> placement) { m_managedPlacement = std::move(placement); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restack();

    std::shared_ptr<WindowSystem> m_system;
    std::shared_ptr<ManagedPlacement> m_managedPlacement;
    struct Placing {
        QPoint wanted;
        int attemptsLeft;
    };
    // Managed windows shown and not yet where Lumora put them (removed as they go).
    QHash<QWidget*, Placing> m_awaitingPlace;
    FloatingPlacement m_placement;
    QVector<QPointer<QWidget>> m_windows;
};

WindowLevel windowLevel(const QWidget* window);
// True when no window manager places or moves the window: a drag moves it by hand.
bool bypassesWindowManager(const QWidget* window);
