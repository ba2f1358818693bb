#include "platform/capture/X11Cursor.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/XcbReply.h"

#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

X11Cursor::X11Cursor(X11Connection& connection, uint32_t argb32Format)
    : m_connection(connection)
    , m_argb32Format(argb32Format) {}

X11Cursor::~X11Cursor() {
    if (!m_connection.hasError())
        freeImage();
}

void X11Cursor::selectEvents() {
    xcb_xfixes_select_cursor_input(m_connection.get(), m_connection.root(),
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
}

bool X11Cursor::poll() {
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_connection.root()), nullptr));
    if (!pointer)
        return false;
    const bool visible = pointer->same_screen != 0;
    if (visible != m_visible || pointer->root_x != m_x || pointer->root_y != m_y) {
        m_visible = visible;
        m_x = pointer->root_x;
        m_y = pointer->root_y;
        m_changed = true;
    }
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

void X11Cursor::freeImage() {
    xcb_connection_t* c = m_connection.get();
    if (m_picture)
        xcb_render_free_picture(c, m_picture);
    if (m_pixmap)
        xcb_free_pixmap(c, m_pixmap);
    m_picture = 0;
    m_pixmap = 0;
}

void X11Cursor::upload() {
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    m_imageStale = false;
    if (!image)
        return;
    m_hotX = image->xhot;
    m_hotY = image->yhot;
    if (m_picture && image->cursor_serial == m_serial)
        return;
    freeImage();
    m_serial = image->cursor_serial;
    m_width = image->width;
    m_height = image->height;
    if (m_width == 0 || m_height == 0)
        return; // an invisible cursor
    // The image is premultiplied ARGB, 32 bits a pixel in host order, which is what a depth-32
    // ZPixmap of this client's byte order expects.
    m_pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, m_pixmap, m_connection.root(), m_width, m_height);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, m_pixmap, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, gc, m_width, m_height, 0, 0, 0, 32,
                  static_cast<uint32_t>(m_width * m_height * 4),
                  reinterpret_cast<const uint8_t*>(xcb_xfixes_get_cursor_image_cursor_image(image.get())));
    xcb_free_gc(c, gc);
    m_picture = xcb_generate_id(c);
    xcb_render_create_picture(c, m_picture, m_pixmap, m_argb32Format, 0, nullptr);
}

void X11Cursor::draw(uint32_t picture, int originX, int originY) {
    if (m_imageStale)
        upload();
    if (!m_picture || !m_visible)
        return;
    xcb_render_composite(m_connection.get(), XCB_RENDER_PICT_OP_OVER, m_picture, XCB_NONE, picture, 0, 0, 0, 0,
                         static_cast<int16_t>(m_x - m_hotX - originX), static_cast<int16_t>(m_y - m_hotY - originY),
                         static_cast<uint16_t>(m_width), static_cast<uint16_t>(m_height));
}
