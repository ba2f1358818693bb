#include "app/MenuBuilder.h"

namespace MenuBuilder {

void fill(QMenu* menu, const std::vector<MenuEntry>& entries) {
    menu->clear();
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        if (entry.tag >= 0)
            action->setData(entry.tag);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(entry.shortcut);
        if (entry.action)
            QObject::connect(action, &QAction::triggered, menu, [run = entry.action] { run(); });
    }
}

std::unique_ptr<QMenu> build(const std::vector<MenuEntry>& entries) {
    auto menu = std::make_unique<QMenu>();
    fill(menu.get(), entries);
    return menu;
}

} // namespace MenuBuilder
