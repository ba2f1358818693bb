#pragma once

#include <cstdint>

class X11Connection;

// The pointer's image (XFixes) and position, drawn onto composed frames. The image is fetched
// and uploaded again only after the server said it changed and its serial differs.
class X11Cursor final {
public:
    X11Cursor(X11Connection& connection, uint32_t argb32Format);
    ~X11Cursor();

    X11Cursor(const X11Cursor&) = delete;
    X11Cursor& operator=(const X11Cursor&) = delete;

    // Asks for cursor-change events on the root.
    void selectEvents();
    // A cursor-change event arrived.
    void imageChanged() { m_imageStale = true; m_changed = true; }
    // Reads the pointer position (one round trip); true when it moved or the image changed since
    // the last call. False also when the connection failed.
    bool poll();
    // Draws the cursor onto `picture`, whose top-left is at root position (originX, originY).
    void draw(uint32_t picture, int originX, int originY);

private:
    void upload();
    void freeImage();

    X11Connection& m_connection;
    const uint32_t m_argb32Format;
    uint32_t m_pixmap = 0;
    uint32_t m_picture = 0;
    uint32_t m_serial = 0;
    int m_width = 0;
    int m_height = 0;
    int m_hotX = 0;
    int m_hotY = 0;
    int m_x = -1;
    int m_y = -1;
    bool m_visible = false; // the pointer is on this screen
    bool m_imageStale = true;
    bool m_changed = true;
};
