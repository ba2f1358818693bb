#pragma once

#include "app/MenuEntry.h"

#include <QMenuBar>
#include <QObject>

#include <memory>
#include <vector>

// The application's main menu: a parentless menu bar (shown by desktops with a global menu), and
// its key equivalents handled for every window of the application. Qt's own shortcut matching
// depends on which window it thinks is active, which floating panels and a missing window
// manager leave unreliable; so key presses are matched here, before any window sees them.
class MainMenu final : public QObject {
    Q_OBJECT
public:
    explicit MainMenu(const std::vector<MenuDescription>& menus);
    ~MainMenu() override;

    const QList<QAction*>& shortcutActions() const { return m_shortcutActions; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QMenuBar> m_bar;
    QList<QAction*> m_shortcutActions;
};
