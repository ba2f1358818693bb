/*
 * Keeps the latest pointer image and position and blends them into BGRA frames, scaled from source
 * picture size to frame size. setBitmap and setPosition change separate parts of that state, and
 * the drawing methods combine them later. drawKeepingUnder saves the covered background before
 * blending, and restoreUnder puts it back into a copy of that same frame. Nothing here locks, so
 * calls on one object must not overlap.
 */
#include "platform/wayland/CursorOverlay.h"

#include <algorithm>
#include <cstring>

void CursorOverlay::setBitmap(const uint8_t* pixels, int width, int height, int stride, bool rgbOrder,
                              int hotspotX, int hotspotY) {
    // An unusable image only zeroes the size, which makes hasImage() false and stops drawing.
    // Position and visibility stay, so the next good bitmap appears at the right place.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
        m_width = m_height = 0;
        return;
    }
    m_width = width;
    m_height = height;
    m_hotspotX = hotspotX;
    m_hotspotY = hotspotY;
    m_pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
        uint8_t* dst = m_pixels.data() + static_cast<size_t>(y) * width * 4;
        if (!rgbOrder) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = src[x * 4 + 3];
        }
    }
}

void CursorOverlay::setPosition(int x, int y, bool visible) {
    m_x = x;
    m_y = y;
    m_visible = visible;
}

void CursorOverlay::drawOnto(uint8_t* frame, int frameWidth, int frameHeight, int sourceWidth,
                             int sourceHeight) const {
    if (!visible() || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    const double sx = static_cast<double>(frameWidth) / sourceWidth;
    const double sy = static_cast<double>(frameHeight) / sourceHeight;
    // The hotspot is taken off before scaling: a 1280-wide frame of a 2560-wide source gives sx
    // 0.5, so m_x 100 with hotspot 4 puts the left edge at 48.
    const int left = static_cast<int>((m_x - m_hotspotX) * sx);
    const int top = static_cast<int>((m_y - m_hotspotY) * sy);
    const int drawnWidth = std::max(1, static_cast<int>(m_width * sx));
    const int drawnHeight = std::max(1, static_cast<int>(m_height * sy));
    // Starting at -top skips the rows above the frame: with top -3 the first row drawn is dy 3, on
    // frame row 0.
    for (int dy = std::max(0, -top); dy < drawnHeight && top + dy < frameHeight; ++dy) {
        // Nearest-neighbour lookup back into the bitmap: at sy 0.5, dy 3 reads cursor row 6. The
        // clamp keeps rounding from passing the last row.
        const int cy = std::min(m_height - 1, static_cast<int>(dy / sy));
        const uint8_t* row = m_pixels.data() + static_cast<size_t>(cy) * m_width * 4;
        uint8_t* out = frame + (static_cast<size_t>(top + dy) * frameWidth) * 4;
        for (int dx = std::max(0, -left); dx < drawnWidth && left + dx < frameWidth; ++dx) {
            const uint8_t* c = row + std::min(m_width - 1, static_cast<int>(dx / sx)) * 4;
            uint8_t* d = out + static_cast<size_t>(left + dx) * 4;
            const int inverse = 255 - c[3];
            // Premultiplied "over": colour 100 with alpha 128 on 200 gives 100 + (200 * 127 + 127)
            // / 255 = 200. Adding 127 rounds to nearest.
            for (int k = 0; k < 4; ++k)
                d[k] = static_cast<uint8_t>(std::min(255, c[k] + (d[k] * inverse + 127) / 255));
        }
    }
}

CursorOverlay::Area CursorOverlay::coveredArea(int frameWidth, int frameHeight, int sourceWidth,
                                               int sourceHeight) const {
    Area area;
    if (!visible() || sourceWidth <= 0 || sourceHeight <= 0)
        return area;
    // As drawOnto places and sizes it.
    const double sx = static_cast<double>(frameWidth) / sourceWidth;
    const double sy = static_cast<double>(frameHeight) / sourceHeight;
    const int left = static_cast<int>((m_x - m_hotspotX) * sx);
    const int top = static_cast<int>((m_y - m_hotspotY) * sy);
    const int right = std::min(frameWidth, left + std::max(1, static_cast<int>(m_width * sx)));
    const int bottom = std::min(frameHeight, top + std::max(1, static_cast<int>(m_height * sy)));
    area.left = std::max(0, left);
    area.top = std::max(0, top);
    // A pointer wholly outside the frame makes this difference negative; the clamp turns it into
    // an empty area.
    area.width = std::max(0, right - area.left);
    area.height = std::max(0, bottom - area.top);
    return area;
}

void CursorOverlay::drawKeepingUnder(uint8_t* frame, int frameWidth, int frameHeight, int sourceWidth,
                                     int sourceHeight) {
    Area area = coveredArea(frameWidth, frameHeight, sourceWidth, sourceHeight);
    area.pixels.swap(m_under.pixels); // reuses the buffer
    const size_t row = static_cast<size_t>(area.width) * 4;
    area.pixels.resize(row * static_cast<size_t>(area.height));
    // Saving must precede drawOnto, or the cursor itself would be kept as background.
    for (int y = 0; y < area.height; ++y)
        std::memcpy(area.pixels.data() + y * row,
                    frame + (static_cast<size_t>(area.top + y) * frameWidth + area.left) * 4, row);
    m_under = std::move(area);
    drawOnto(frame, frameWidth, frameHeight, sourceWidth, sourceHeight);
}

void CursorOverlay::restoreUnder(uint8_t* frame, int frameWidth) const {
    const size_t row = static_cast<size_t>(m_under.width) * 4;
    // The row check makes this a no-op after forgetUnder, which clears only the width.
    for (int y = 0; y < m_under.height && row > 0; ++y)
        std::memcpy(frame + (static_cast<size_t>(m_under.top + y) * frameWidth + m_under.left) * 4,
                    m_under.pixels.data() + y * row, row);
}
