/*
 * Turns menu descriptions into Qt menus; build() makes a new menu and leaves the rest to fill(),
 * which can also refill an existing one.
 */
#include "app/MenuBuilder.h"

#include <QActionGroup>

#include <map>

namespace MenuBuilder {

// Qt takes a single & as the mnemonic mark, so "Cut & Paste" becomes "Cut && Paste" to show one.
QString shownAsWritten(const QString& title) {
    return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void fill(QMenu* menu, const std::vector<MenuEntry>& entries) {
    menu->clear();
    // The groups of the menu's last filling go with it.
    for (QActionGroup* old : menu->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    std::map<int, QActionGroup*> groups;
    for (const MenuEntry& entry : entries) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(shownAsWritten(entry.title));
        action->setCheckable(entry.checkable || entry.radioGroup >= 0);
        if (entry.radioGroup >= 0) {
            // The reference into the map stores the new group, so later entries with the same
            // number join it: 0, 0, 1 give two groups.
            QActionGroup*& group = groups[entry.radioGroup];
            if (!group)
                group = new QActionGroup(menu);
            group->setExclusive(true);
            group->addAction(action);
        }
        action->setChecked(entry.checked);
        if (entry.tag >= 0)
            action->setData(entry.tag);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(entry.shortcut);
        // The function is copied into the lambda, so the entries may go away once the menu is
        // filled.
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
