#include "ui/WindowLevel.h"

#include "platform/windowing/ManagedPlacement.h"
#include "platform/windowing/WindowSystem.h"

#include <QEvent>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace {
const char* const kLevelProperty = "lumoraWindowLevel";
// How often a managed window is asked back to its place after the window manager moved it.
constexpr int kPlacingAttempts = 3;
// Close enough: the window manager's border may sit between the place and the window.
constexpr int kPlacedWithin = 40;
} // namespace

FloatingPlacement floatingPlacementFor(bool waylandSession, const QString& currentDesktops) {
    if (!waylandSession)
        return FloatingPlacement::WindowManager;
    // Entries are compared whole and in any case: "ubuntu:GNOME" leaves the work to the window
    // manager, while "sway" or an empty list on Wayland bypasses it.
    const QStringList desktops = currentDesktops.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0 ||
            desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return FloatingPlacement::WindowManager;
    return FloatingPlacement::BypassWindowManager;
}

FloatingWindows::FloatingWindows(std::shared_ptr<WindowSystem> system, FloatingPlacement placement)
    : m_system(std::move(system))
    , m_placement(placement) {}

FloatingWindows::~FloatingWindows() = default;

void FloatingWindows::makeFloating(QWidget* window, WindowLevel level, FloatingOptions options) {
    // Top-level windows of their own, not tool windows: on X11 Qt makes a tool window a transient
    // of the application's (never mapped) group leader and a utility window, and KWin hides the
    // utility windows and transients of an application that is not the active one, so the
    // recording bar would vanish as soon as the user works in the application they record.
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (options.testFlag(FloatingOption::NonActivating))
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (options.testFlag(FloatingOption::ClickThrough))
        flags |= Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
    if (level == WindowLevel::ScreenSaver ||
        (level == WindowLevel::Status && m_placement == FloatingPlacement::BypassWindowManager))
        flags |= Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating, options.testFlag(FloatingOption::NonActivating));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing one of these never ends the application (tool windows got this from Qt).
    window->setAttribute(Qt::WA_QuitOnClose, false);
    if (options.testFlag(FloatingOption::Translucent)) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        window->setAttribute(Qt::WA_NoSystemBackground);
    }
    window->setProperty(kLevelProperty, static_cast<int>(level));
    m_windows.removeAll(nullptr);
    if (!m_windows.contains(window))
        m_windows.append(window);
    window->installEventFilter(this);
}

bool FloatingWindows::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Show:
        // Sent before the window is mapped, so the window manager finds the states when it maps it.
        m_system->keepOnAllDesktops(window);
        if (windowLevel(window) != WindowLevel::Floating)
            m_system->leaveOutOfTaskbars(window);
        else if (m_managedPlacement && !bypassesWindowManager(window))
            m_awaitingPlace.insert(window, Placing{window->pos(), kPlacingAttempts});
        restack();
        break;
    case QEvent::Move:
        // The window manager put it elsewhere (sway centres it as it maps it, maybe after a first
        // move of ours arrived): asked again, a bounded number of times, until it is there.
        if (auto found = m_awaitingPlace.find(window); found != m_awaitingPlace.end()) {
            if ((window->pos() - found->wanted).manhattanLength() <= kPlacedWithin)
                m_awaitingPlace.erase(found);
            else if (found->attemptsLeft-- > 0)
                m_managedPlacement->moveTo(window, found->wanted);
            else
                m_awaitingPlace.erase(found);
        }
        break;
    case QEvent::Hide:
        m_awaitingPlace.remove(window);
        break;
    default:
        break;
    }
    return false;
}

// The visible floating windows, raised lowest level first so the highest ends on top.
void FloatingWindows::restack() {
    // Must come first, since the loop below dereferences each entry without a check.
    m_windows.removeAll(nullptr);
    QVector<QWidget*> visible;
    for (const QPointer<QWidget>& w : m_windows)
        if (w->isVisible())
            visible.append(w);
    // A stable sort keeps windows of equal level in the order makeFloating() first took them, so
    // they don't swap places from one show to the next.
    std::stable_sort(visible.begin(), visible.end(), [](QWidget* a, QWidget* b) {
        return static_cast<int>(windowLevel(a)) < static_cast<int>(windowLevel(b));
    });
    for (QWidget* w : visible)
        w->raise();
}

WindowLevel windowLevel(const QWidget* window) {
    const QVariant v = window->property(kLevelProperty);
    // A widget that never went through makeFloating() has no property and gets 0, which lies below
    // every named level.
    return v.isValid() ? static_cast<WindowLevel>(v.toInt()) : WindowLevel{0};
}

bool bypassesWindowManager(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}
