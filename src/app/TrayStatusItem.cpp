#include "app/TrayStatusItem.h"

#include "app/MenuBuilder.h"
#include "ui/Brand.h"
#include "ui/Symbol.h"

#include <QApplication>
#include <QPalette>

TrayStatusItem::TrayStatusItem(const StatusItemLook& look, std::function<std::vector<MenuEntry>()> menu)
    : m_provider(std::move(menu)) {
    QObject::connect(&m_menu, &QMenu::aboutToShow, &m_menu, [this] { MenuBuilder::fill(&m_menu, m_provider()); });
    // Some trays only open a menu that already has items; give it its first contents now.
    MenuBuilder::fill(&m_menu, m_provider());
    m_icon.setContextMenu(&m_menu);
    setLook(look);
    m_icon.show();
}

TrayStatusItem::~TrayStatusItem() { m_icon.hide(); }

void TrayStatusItem::setLook(const StatusItemLook& look) {
    const bool iconChanged = look.symbol != m_look.symbol || look.tint != m_look.tint || m_icon.icon().isNull();
    m_look = look;
    if (iconChanged) {
        const QColor tint = look.tint.value_or(QApplication::palette().color(QPalette::WindowText));
        // Drawn large: the tray scales it down to its own size.
        m_icon.setIcon(symbol(look.symbol, 44).icon(tint));
    }
    m_icon.setToolTip(look.title.trimmed().isEmpty() ? Brand::name : Brand::name + QStringLiteral(" —") + look.title);
}
