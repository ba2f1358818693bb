#pragma once

#include "app/AppEnvironment.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

// The status item in the desktop's tray. Trays show no text, so the title becomes the tool-tip
// (after the product name); the menu is rebuilt each time it is about to open. A left click
// opens the same menu as a right click, whatever the recording's state: every action is one
// click further, and nothing happens that the user did not choose from it.
class TrayStatusItem final : public StatusItemHandle {
public:
    TrayStatusItem(const StatusItemLook& look, std::function<std::vector<MenuEntry>()> menu);
    ~TrayStatusItem() override;

    void setLook(const StatusItemLook& look) override;
    const StatusItemLook& look() const { return m_look; }

    // The symbol in its tint (a light one when the look has none) inside a dark outline, so that
    // it stands out on light and on dark panels alike.
    static QIcon iconFor(const StatusItemLook& look);
    static QImage imageFor(const StatusItemLook& look, int size);

    // For tests: what the desktop's tray talks to.
    QSystemTrayIcon& trayIcon() { return m_icon; }
    QMenu& menu() { return m_menu; }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QMenu m_menu;
    QSystemTrayIcon m_icon;
    StatusItemLook m_look;
    std::function<std::vector<MenuEntry>()> m_provider;
};
