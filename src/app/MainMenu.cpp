#include "app/MainMenu.h"

#include "app/MenuBuilder.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

MainMenu::MainMenu(const std::vector<MenuDescription>& menus) : m_bar(std::make_unique<QMenuBar>(nullptr)) {
    for (const MenuDescription& description : menus) {
        QMenu* menu = m_bar->addMenu(description.title);
        MenuBuilder::fill(menu, description.entries);
        for (QAction* action : menu->actions()) {
            if (!action->shortcut().isEmpty()) {
                action->setShortcutContext(Qt::WindowShortcut);
                m_shortcutActions.append(action);
            }
        }
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        window->addActions(m_shortcutActions);
    qApp->installEventFilter(this);
}

MainMenu::~MainMenu() { qApp->removeEventFilter(this); }

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && !widget->actions().contains(m_shortcutActions.value(0)))
            widget->addActions(m_shortcutActions);
    }
    return false;
}
