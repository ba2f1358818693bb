#pragma once

#include <cstdint>
#include <vector>

// The pointer as a compositor reports it beside the picture (cursor metadata), kept between
// buffers because the bitmap is sent only when it changes, and drawn into frames by us.
class CursorOverlay final {
public:
    // A new cursor image: premultiplied B,G,R,A (or R,G,B,A when `rgbOrder`), rows `stride` apart.
    void setBitmap(const uint8_t* pixels, int width, int height, int stride, bool rgbOrder, int hotspotX,
                   int hotspotY);
    // Where the pointer is, in source picture pixels; `visible` false while it is off the picture.
    void setPosition(int x, int y, bool visible);

    bool hasImage() const { return m_width > 0 && m_height > 0; }
    bool visible() const { return m_visible && hasImage(); }

    // Blends the cursor onto a packed BGRA frame of frameWidth × frameHeight that shows a source
    // picture of sourceWidth × sourceHeight (the cursor is scaled alike).
    void drawOnto(uint8_t* frame, int frameWidth, int frameHeight, int sourceWidth, int sourceHeight) const;
    // drawOnto, keeping the frame's pixels it covers: a copy of that frame gets its clean picture
    // back from restoreUnder(), so a pointer moving over a still picture costs one frame copy.
    void drawKeepingUnder(uint8_t* frame, int frameWidth, int frameHeight, int sourceWidth, int sourceHeight);
    // Puts back what the last drawKeepingUnder covered, into a frame of the same width.
    void restoreUnder(uint8_t* frame, int frameWidth) const;
    void forgetUnder() { m_under.width = 0; }

private:
    struct Area {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels; // what lay under the cursor, packed rows
    };
    // The frame's pixels the cursor covers, clipped to the frame.
    Area coveredArea(int frameWidth, int frameHeight, int sourceWidth, int sourceHeight) const;

    Area m_under;
    std::vector<uint8_t> m_pixels; // premultiplied BGRA, packed rows
    int m_width = 0;
    int m_height = 0;
    int m_hotspotX = 0;
    int m_hotspotY = 0;
    int m_x = 0;
    int m_y = 0;
    bool m_visible = false;
};
