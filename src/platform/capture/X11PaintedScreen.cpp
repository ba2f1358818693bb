#include "platform/capture/X11PaintedScreen.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11RootBackground.h"
#include "platform/capture/XcbReply.h"

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QByteArray>

#include <algorithm>
#include <utility>

namespace {

xcb_rectangle_t toXcb(const QRect& r) {
    return xcb_rectangle_t{static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                           static_cast<uint16_t>(r.height())};
}

// The grain of what was seen uncovered: fine enough for window edges to matter little, coarse
// enough to keep up to date for nothing (2040 cells at 1920 x 1080).
constexpr int kSeenCell = 32;

uint8_t firstEvent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present ? data->first_event : 0;
}

} // namespace

X11PaintedScreen::X11PaintedScreen(X11Connection& connection, uint32_t rootFormat, uint32_t argb32Format,
                                   const X11RootBackground& background)
    : m_connection(connection)
    , m_rootFormat(rootFormat)
    , m_argb32Format(argb32Format)
    , m_background(background) {}

X11PaintedScreen::~X11PaintedScreen() {
    if (m_connection.hasError())
        return; // every resource went with the connection
    deactivate();
    xcb_connection_t* c = m_connection.get();
    for (uint32_t* region : {&m_outsideRegion, &m_coveredRegion})
        if (*region)
            xcb_xfixes_destroy_region(c, std::exchange(*region, 0));
}

void X11PaintedScreen::start(const QRect& displayRect) {
    xcb_connection_t* c = m_connection.get();
    m_display = displayRect;
    m_damageEventBase = firstEvent(c, &xcb_damage_id);
    m_xfixesEventBase = firstEvent(c, &xcb_xfixes_id);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_connection.screenNumber());
    m_selection = m_connection.internAtom(name.constData());
    xcb_xfixes_select_selection_input(c, m_connection.root(), m_selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    m_outsideRegion = xcb_generate_id(c);
    xcb_xfixes_create_region(c, m_outsideRegion, 0, nullptr);
    m_coveredRegion = xcb_generate_id(c);
    xcb_xfixes_create_region(c, m_coveredRegion, 0, nullptr);
    checkOwner();
}

void X11PaintedScreen::checkOwner() {
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_selection), nullptr));
    if (owner && owner->owner != XCB_NONE)
        activate();
    else
        deactivate();
}

void X11PaintedScreen::activate() {
    if (m_active)
        return;
    xcb_connection_t* c = m_connection.get();
    m_rootPicture = xcb_generate_id(c);
    const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_render_create_picture(c, m_rootPicture, m_connection.root(), m_rootFormat, XCB_RENDER_CP_SUBWINDOW_MODE,
                              &includeInferiors);
    // A manager paints into its overlay window, which is drawn straight onto the screen: damage
    // on the root sees each paint, however the manager draws.
    m_rootDamage = xcb_generate_id(c);
    xcb_damage_create(c, m_rootDamage, m_connection.root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    makeLastSeen();
    m_covered.clear();
    m_active = true;
}

void X11PaintedScreen::deactivate() {
    if (!m_active)
        return;
    xcb_connection_t* c = m_connection.get();
    xcb_damage_destroy(c, std::exchange(m_rootDamage, 0));
    xcb_render_free_picture(c, std::exchange(m_rootPicture, 0));
    freeLastSeen();
    m_active = false;
}

void X11PaintedScreen::makeLastSeen() {
    xcb_connection_t* c = m_connection.get();
    m_lastSeenPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, m_lastSeenPixmap, m_connection.root(), static_cast<uint16_t>(m_display.width()),
                      static_cast<uint16_t>(m_display.height()));
    m_lastSeenPicture = xcb_generate_id(c);
    xcb_render_create_picture(c, m_lastSeenPicture, m_lastSeenPixmap, m_argb32Format, 0, nullptr);
    // What lay under a left-out window before the take began was never seen: the desktop's
    // background stands in for it.
    m_background.draw(m_lastSeenPicture);
    m_seenColumns = (m_display.width() + kSeenCell - 1) / kSeenCell;
    const int rows = (m_display.height() + kSeenCell - 1) / kSeenCell;
    m_seen.assign(static_cast<size_t>(m_seenColumns) * static_cast<size_t>(rows), false);
}

void X11PaintedScreen::markSeen(const std::vector<QRect>& covered) {
    for (size_t i = 0; i < m_seen.size(); ++i) {
        if (m_seen[i])
            continue;
        const int column = static_cast<int>(i) % m_seenColumns;
        const int row = static_cast<int>(i) / m_seenColumns;
        const QRect cell(column * kSeenCell, row * kSeenCell, kSeenCell, kSeenCell);
        m_seen[i] = std::none_of(covered.begin(), covered.end(), [&](const QRect& c) { return c.intersects(cell); });
    }
}

bool X11PaintedScreen::wasSeen(const QRect& area) const {
    if (!m_active || m_seenColumns == 0)
        return false;
    const QRect inside = area.intersected(QRect(QPoint(0, 0), m_display.size()));
    if (inside.isEmpty())
        return true;
    for (int row = inside.top() / kSeenCell; row <= inside.bottom() / kSeenCell; ++row)
        for (int column = inside.left() / kSeenCell; column <= inside.right() / kSeenCell; ++column)
            if (!m_seen[static_cast<size_t>(row * m_seenColumns + column)])
                return false;
    return true;
}

void X11PaintedScreen::freeLastSeen() {
    xcb_connection_t* c = m_connection.get();
    if (m_lastSeenPicture)
        xcb_render_free_picture(c, std::exchange(m_lastSeenPicture, 0));
    if (m_lastSeenPixmap)
        xcb_free_pixmap(c, std::exchange(m_lastSeenPixmap, 0));
}

void X11PaintedScreen::setDisplay(const QRect& displayRect) {
    const bool resized = displayRect.size() != m_display.size();
    m_display = displayRect;
    if (m_active && resized) {
        freeLastSeen();
        makeLastSeen();
    }
    m_covered.clear();
}

bool X11PaintedScreen::handleEvent(uint8_t type, const void* event, bool* changed) {
    if (m_xfixesEventBase && type == m_xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* e = static_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (e->selection != m_selection)
            return false;
        checkOwner();
        *changed = true;
        return true;
    }
    if (m_damageEventBase && type == m_damageEventBase + XCB_DAMAGE_NOTIFY) {
        const auto* e = static_cast<const xcb_damage_notify_event_t*>(event);
        if (!m_active || e->damage != m_rootDamage)
            return false;
        // A left-out window repainting itself (the recording bar's clock) changes nothing that
        // shows; a change beneath it shows through the damage of the window that changed.
        const QRect area(e->area.x, e->area.y, e->area.width, e->area.height);
        const bool hidden = std::any_of(m_covered.begin(), m_covered.end(),
                                        [&](const QRect& covered) { return covered.contains(area); });
        if (!hidden && area.intersects(m_display))
            *changed = true;
        return true;
    }
    return false;
}

void X11PaintedScreen::draw(uint32_t targetPicture, const std::vector<QRect>& covered) {
    xcb_connection_t* c = m_connection.get();
    // Subtracted before reading: whatever the manager paints after this damages again.
    xcb_damage_subtract(c, m_rootDamage, XCB_NONE, XCB_NONE);
    const auto width = static_cast<uint16_t>(m_display.width());
    const auto height = static_cast<uint16_t>(m_display.height());
    const auto x = static_cast<int16_t>(m_display.x());
    const auto y = static_cast<int16_t>(m_display.y());
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_rootPicture, XCB_NONE, targetPicture, x, y, 0, 0, 0, 0, width,
                         height);

    m_covered.clear();
    markSeen(covered);
    if (covered.empty()) {
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_rootPicture, XCB_NONE, m_lastSeenPicture, x, y, 0, 0, 0, 0,
                             width, height);
        return;
    }
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(covered.size());
    for (const QRect& r : covered) {
        rects.push_back(toXcb(r));
        m_covered.push_back(r.translated(m_display.topLeft()));
    }
    const xcb_rectangle_t whole{0, 0, width, height};
    xcb_xfixes_set_region(c, m_outsideRegion, 1, &whole);
    xcb_xfixes_set_region(c, m_coveredRegion, static_cast<uint32_t>(rects.size()), rects.data());
    xcb_xfixes_subtract_region(c, m_outsideRegion, m_coveredRegion, m_outsideRegion);
    xcb_xfixes_set_picture_clip_region(c, m_lastSeenPicture, m_outsideRegion, 0, 0);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_rootPicture, XCB_NONE, m_lastSeenPicture, x, y, 0, 0, 0, 0,
                         width, height);
    xcb_xfixes_set_picture_clip_region(c, m_lastSeenPicture, XCB_NONE, 0, 0);
    for (const xcb_rectangle_t& r : rects)
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_lastSeenPicture, XCB_NONE, targetPicture, r.x, r.y, 0, 0,
                             r.x, r.y, r.width, r.height);
}
