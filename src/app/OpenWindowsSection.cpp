#include "app/OpenWindowsSection.h"

#include "app/MenuBuilder.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace {

bool switchable(const QWidget* window) {
    if (!window->isWindow() || window->isHidden() || window->windowTitle().isEmpty())
        return false;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::WindowDoesNotAcceptFocus) || flags.testFlag(Qt::WindowTransparentForInput) ||
        flags.testFlag(Qt::X11BypassWindowManagerHint))
        return false;
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
}

void bringForward(QWidget* window) {
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

OpenWindowsSection::OpenWindowsSection(QMenu* menu) : QObject(menu), m_menu(menu) {
    connect(menu, &QMenu::aboutToShow, this, &OpenWindowsSection::refresh);
    refresh();
}

QList<QWidget*> OpenWindowsSection::listedWindows() {
    QList<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (switchable(window))
            windows.append(window);
    // Top-level widgets come in no stable order; by title, as a person scans a list.
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        return a->windowTitle().localeAwareCompare(b->windowTitle()) < 0;
    });
    return windows;
}

void OpenWindowsSection::refresh() {
    if (!m_menu)
        return;
    for (QAction* entry : m_entries) {
        m_menu->removeAction(entry);
        entry->deleteLater();
    }
    m_entries.clear();
    if (m_separator) {
        m_menu->removeAction(m_separator);
        m_separator->deleteLater();
        m_separator = nullptr;
    }

    const QList<QWidget*> windows = listedWindows();
    if (windows.isEmpty())
        return;
    m_separator = m_menu->addSeparator();
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : windows) {
        QAction* entry = m_menu->addAction(MenuBuilder::shownAsWritten(window->windowTitle()));
        entry->setCheckable(true);
        entry->setChecked(window == active);
        connect(entry, &QAction::triggered, window, [target = QPointer<QWidget>(window)] {
            if (target)
                bringForward(target);
        });
        m_entries.append(entry);
    }
}
