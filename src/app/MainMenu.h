#pragma once

#include "app/MenuEntry.h"

#include <QMenuBar>
#include <QObject>

#include <memory>
#include <vector>

// The application's main menu: a parentless menu bar (shown by desktops with a global menu),
// and its shortcuts attached to every top-level window of the application as it appears, so
// Ctrl+Q, Ctrl+1, ... work in whichever Lumora window is active.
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
