#include "app/TrayStatusItem.h"

#include "app/MenuBuilder.h"
#include "ui/Brand.h"
#include "ui/Symbol.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPathStroker>

namespace {
// Sizes trays ask for, from classic 16 px panels to high-density ones.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};
const QColor kDefaultTint(245, 245, 250);
const QColor kOutline(20, 18, 28, 200);
} // namespace

TrayStatusItem::TrayStatusItem(const StatusItemLook& look, std::function<std::vector<MenuEntry>()> menu)
    : m_provider(std::move(menu)) {
    QObject::connect(&m_menu, &QMenu::aboutToShow, &m_menu, [this] { MenuBuilder::fill(&m_menu, m_provider()); });
    // Some trays only open a menu that already has items; give it its first contents now.
    MenuBuilder::fill(&m_menu, m_provider());
    m_icon.setContextMenu(&m_menu);
    QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_menu,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    setLook(look);
    m_icon.show();
}

TrayStatusItem::~TrayStatusItem() { m_icon.hide(); }

void TrayStatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    // The right click opens the context menu by itself; a left click asks for it here.
    if (reason == QSystemTrayIcon::Trigger && !m_menu.isVisible())
        m_menu.popup(QCursor::pos());
}

void TrayStatusItem::setLook(const StatusItemLook& look) {
    const bool iconChanged = look.symbol != m_look.symbol || look.tint != m_look.tint || m_icon.icon().isNull();
    m_look = look;
    if (iconChanged)
        m_icon.setIcon(iconFor(look));
    m_icon.setToolTip(look.title.trimmed().isEmpty() ? Brand::name : Brand::name + QStringLiteral(" —") + look.title);
}

QImage TrayStatusItem::imageFor(const StatusItemLook& look, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const Symbol glyph = symbol(look.symbol, size);
    if (!glyph)
        return image;
    // The outline needs room around the glyph; it is about a twelfth of the icon wide.
    const qreal outline = std::max<qreal>(1.5, size / 12.0);
    const QSizeF natural = glyph.size();
    const qreal room = size - 2 * outline;
    const qreal scale = room / std::max(natural.width(), natural.height());
    QTransform place;
    place.translate((size - natural.width() * scale) / 2, (size - natural.height() * scale) / 2);
    place.scale(scale, scale);
    const QPainterPath path = place.map(glyph.path());

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPathStroker stroker;
    stroker.setWidth(2 * outline);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    p.fillPath(stroker.createStroke(path).united(path), kOutline);
    p.fillPath(path, look.tint.value_or(kDefaultTint));
    return image;
}

QIcon TrayStatusItem::iconFor(const StatusItemLook& look) {
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(imageFor(look, size)));
    return icon;
}
