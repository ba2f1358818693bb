#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;

// The part of the Window menu that lists Lumora's open windows, as desktops list an
// application's windows there: one entry per window a person can switch to, the active one
// checked, refreshed each time the menu opens. The recording's floating windows (bar, bubble,
// countdown, click rings) never take the focus and are left out.
class OpenWindowsSection final : public QObject {
    Q_OBJECT
public:
    // Appends the section to `menu` (after a separator) and keeps it current; lives as long as
    // the menu.
    explicit OpenWindowsSection(QMenu* menu);

    // The windows listed, in the order they appear.
    static QList<QWidget*> listedWindows();

private:
    void refresh();

    QPointer<QMenu> m_menu;
    QAction* m_separator = nullptr;
    QList<QAction*> m_entries;
};
