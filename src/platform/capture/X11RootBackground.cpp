#include "platform/capture/X11RootBackground.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/XcbReply.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// How far above its area the probe sits. A tiled root background repeats from the root's
// origin and the probe is painted with the tile as it falls at the probe's own position, so
// the distance must be a multiple of the tile's height: a multiple of the root's height fits
// a screen-sized tile, and of 64 every small pattern tile. Coordinates are 16-bit.
int probeDistance(int rootHeight, const QRect& area) {
    constexpr int kSmallTileHeights = 64;
    const long both = std::lcm(static_cast<long>(rootHeight), static_cast<long>(kSmallTileHeights));
    if (area.y() - both >= -32768)
        return static_cast<int>(both);
    return rootHeight;
}

// A corner of the probe is enough to tell one background from another after a repaint.
constexpr uint16_t kSampleSize = 32;

} // namespace

X11RootBackground::X11RootBackground(X11Connection& connection, uint32_t rootFormat)
    : m_connection(connection)
    , m_rootFormat(rootFormat) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        if (const uint32_t atom = m_connection.internAtom(name))
            m_wallpaperAtoms.push_back(atom);
}

X11RootBackground::~X11RootBackground() {
    if (!m_connection.hasError())
        freeAll();
}

bool X11RootBackground::isWallpaperProperty(uint32_t atom) const {
    return std::find(m_wallpaperAtoms.begin(), m_wallpaperAtoms.end(), atom) != m_wallpaperAtoms.end();
}

void X11RootBackground::freeAll() {
    xcb_connection_t* c = m_connection.get();
    for (uint32_t* picture : {&m_wallpaper, &m_probePicture})
        if (*picture)
            xcb_render_free_picture(c, std::exchange(*picture, 0));
    if (m_probePixmap)
        xcb_free_pixmap(c, std::exchange(m_probePixmap, 0));
    if (m_probeWindow)
        xcb_destroy_window(c, std::exchange(m_probeWindow, 0));
    m_probeSample.clear();
    m_probeColour.reset();
}

// The first published wallpaper that is a live pixmap of the root's depth; 0 when none is.
uint32_t X11RootBackground::wallpaperPixmap() const {
    xcb_connection_t* c = m_connection.get();
    for (const uint32_t atom : m_wallpaperAtoms) {
        XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_connection.root(), atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) != 4)
            continue;
        const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(property.get()));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
        // A setter that went away may leave the id of a freed pixmap, or of something else.
        if (geometry && geometry->depth == m_connection.screen()->root_depth && geometry->width > 0 &&
            geometry->height > 0)
            return pixmap;
    }
    return 0;
}

void X11RootBackground::load(const QRect& area) {
    freeAll();
    m_area = area;
    if (const uint32_t pixmap = wallpaperPixmap()) {
        xcb_connection_t* c = m_connection.get();
        m_wallpaper = xcb_generate_id(c);
        const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
        xcb_render_create_picture(c, m_wallpaper, pixmap, m_rootFormat, XCB_RENDER_CP_REPEAT, &repeat);
        return;
    }
    makeProbe();
}

void X11RootBackground::makeProbe() {
    xcb_connection_t* c = m_connection.get();
    if (m_area.isEmpty())
        return;
    const int distance = probeDistance(m_connection.screen()->height_in_pixels, m_area);
    m_probeWindow = xcb_generate_id(c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_probeWindow, m_connection.root(),
                      static_cast<int16_t>(m_area.x()), static_cast<int16_t>(m_area.y() - distance),
                      static_cast<uint16_t>(m_area.width()), static_cast<uint16_t>(m_area.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    // Ours, for anyone listing windows; it never shows on a screen.
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_probeWindow, m_connection.internAtom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    static const char kName[] = "Lumora desktop background";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_probeWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kName - 1, kName);
    // Mapping paints the background into the window's pixmap: the root's subwindows are
    // redirected, and a redirected window is drawn whole wherever it lies.
    xcb_map_window(c, m_probeWindow);
    m_probePixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, m_probeWindow, m_probePixmap);
    m_probePicture = xcb_generate_id(c);
    xcb_render_create_picture(c, m_probePicture, m_probePixmap, m_rootFormat, 0, nullptr);
    m_probeSample = sampleProbe();
    m_probeColour = probeColour();
}

// Reads the whole probe back once: on every take's start and after it changed.
std::optional<uint32_t> X11RootBackground::probeColour() const {
    xcb_connection_t* c = m_connection.get();
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_probePixmap, 0, 0,
                      static_cast<uint16_t>(m_area.width()), static_cast<uint16_t>(m_area.height()), ~0u),
        nullptr));
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) % 4 != 0)
        return std::nullopt;
    const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    const size_t count = static_cast<size_t>(xcb_get_image_data_length(image.get())) / 4;
    if (count == 0)
        return std::nullopt;
    const uint32_t first = pixels[0] & 0xffffff;
    for (size_t i = 1; i < count; ++i)
        if ((pixels[i] & 0xffffff) != first)
            return std::nullopt;
    return first;
}

std::vector<uint8_t> X11RootBackground::sampleProbe() const {
    xcb_connection_t* c = m_connection.get();
    const uint16_t width = static_cast<uint16_t>(std::min(m_area.width(), int(kSampleSize)));
    const uint16_t height = static_cast<uint16_t>(std::min(m_area.height(), int(kSampleSize)));
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_probePixmap, 0, 0, width, height, ~0u), nullptr));
    if (!image)
        return {};
    const uint8_t* data = xcb_get_image_data(image.get());
    return std::vector<uint8_t>(data, data + xcb_get_image_data_length(image.get()));
}

bool X11RootBackground::refresh() {
    if (!m_probeWindow)
        return false;
    xcb_clear_area(m_connection.get(), 0, m_probeWindow, 0, 0, 0, 0);
    std::vector<uint8_t> sample = sampleProbe();
    if (sample == m_probeSample)
        return false;
    m_probeSample = std::move(sample);
    m_probeColour = probeColour();
    return true;
}

void X11RootBackground::draw(uint32_t targetPicture) const {
    xcb_connection_t* c = m_connection.get();
    const uint16_t width = static_cast<uint16_t>(m_area.width());
    const uint16_t height = static_cast<uint16_t>(m_area.height());
    if (m_wallpaper) {
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_wallpaper, XCB_NONE, targetPicture,
                             static_cast<int16_t>(m_area.x()), static_cast<int16_t>(m_area.y()), 0, 0, 0, 0,
                             width, height);
    } else if (m_probeColour) {
        const auto channel = [this](int shift) {
            return static_cast<uint16_t>(((*m_probeColour >> shift) & 0xff) * 257);
        };
        const xcb_render_color_t colour{channel(16), channel(8), channel(0), 0xffff};
        const xcb_rectangle_t all{0, 0, width, height};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, targetPicture, colour, 1, &all);
    } else if (m_probePicture) {
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_probePicture, XCB_NONE, targetPicture, 0, 0, 0, 0,
                             0, 0, width, height);
    } else {
        const xcb_render_color_t black{0, 0, 0, 0xffff};
        const xcb_rectangle_t all{0, 0, width, height};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, targetPicture, black, 1, &all);
    }
}
