#pragma once

#include "app/AppEnvironment.h"

#include <QMenu>
#include <QSystemTrayIcon>

// The status item in the desktop's tray. Trays show no text, so the title becomes the tool-tip
// (after the product name); the menu is rebuilt each time it is about to open.
class TrayStatusItem final : public StatusItemHandle {
public:
    TrayStatusItem(const StatusItemLook& look, std::function<std::vector<MenuEntry>()> menu);
    ~TrayStatusItem() override;

    void setLook(const StatusItemLook& look) override;
    const StatusItemLook& look() const { return m_look; }

private:
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    StatusItemLook m_look;
    std::function<std::vector<MenuEntry>()> m_provider;
};
