#include "app/MainMenu.h"

#include "app/MenuBuilder.h"
#include "app/OpenWindowsSection.h"

#include <QApplication>
#include <QKeyEvent>

MainMenu::MainMenu(const std::vector<MenuDescription>& menus) : m_bar(std::make_unique<QMenuBar>(nullptr)) {
    for (const MenuDescription& description : menus) {
        QMenu* menu = m_bar->addMenu(description.title);
        MenuBuilder::fill(menu, description.entries);
        for (QAction* action : menu->actions()) {
            if (!action->shortcut().isEmpty()) {
                // Shown in the menu, matched by eventFilter: never twice.
                action->setShortcutContext(Qt::WidgetShortcut);
                m_shortcutActions.append(action);
            }
        }
        if (description.listsOpenWindows)
            new OpenWindowsSection(menu);
    }
    qApp->installEventFilter(this);
}

MainMenu::~MainMenu() { qApp->removeEventFilter(this); }

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // Every key press reaches the window system's window once, before any widget: match there.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A held key acts once, on its first press; the repeats go on to the widgets.
    if (key->isAutoRepeat())
        return false;
    const QKeySequence pressed(key->keyCombination());
    for (QAction* action : m_shortcutActions) {
        // A disabled action leaves the key to the window it was meant for.
        if (action->isEnabled() && action->shortcut() == pressed) {
            action->trigger();
            return true;
        }
    }
    return false;
}
