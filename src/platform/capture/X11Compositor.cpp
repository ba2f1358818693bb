#include "platform/capture/X11Compositor.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/X11Cursor.h"
#include "platform/capture/X11Displays.h"
#include "platform/capture/X11PaintedScreen.h"
#include "platform/capture/X11RootBackground.h"
#include "platform/capture/XcbReply.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

Error resourceError(const QString& what) {
    return Error::lumora(QStringLiteral("Screen capture could not %1.").arg(what));
}

// On a painted screen a change the root's damage did not tell still shows within this time.
constexpr int64_t kPaintedScreenRefreshNs = 1'000'000'000;
// How long a compositing manager may go on painting a window after it was unmapped or
// destroyed: closing animations (fades, scaling) take 150-300 ms on GNOME Shell and KWin.
constexpr int64_t kLeavingWindowNs = 500'000'000;

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Render numbers are 16.16 fixed point: 1.5 becomes 98304 and 1.0 becomes 65536. Adding 0.5 before
// the truncating cast rounds to nearest, which holds for values that are not negative.
xcb_render_fixed_t toFixed(double value) { return static_cast<xcb_render_fixed_t>(value * 65536.0 + 0.5); }

// The server assigns event numbers to extensions at run time, so each type is a base plus a
// constant offset. The data belongs to xcb's own cache and must not be freed, hence no XcbReply
// around it.
uint8_t firstEvent(xcb_connection_t* c, xcb_extension_t* extension, bool* present) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    *present = data && data->present;
    return *present ? data->first_event : 0;
}

} // namespace

// When initialise() fails halfway, the destructor runs on a partly built object. It copes because
// ids that were not created are still zero and the cursor and background pointers are still null.
Result<std::unique_ptr<X11Compositor>> X11Compositor::create(X11Connection& connection, Setup setup) {
    std::unique_ptr<X11Compositor> compositor(new X11Compositor(connection, std::move(setup)));
    if (auto error = compositor->initialise())
        return *error;
    return compositor;
}

X11Compositor::X11Compositor(X11Connection& connection, Setup setup)
    : m_connection(connection)
    , m_setup(std::move(setup)) {}

X11Compositor::~X11Compositor() {
    if (m_connection.hasError())
        return; // every resource went with the connection
    m_cursor.reset();
    for (auto& [id, window] : m_windows) {
        releasePixmap(window);
        releaseShape(window);
        if (window.damage)
            xcb_damage_destroy(m_connection.get(), window.damage);
    }
    freeTargets();
    m_painted.reset();
    m_background.reset();
    m_connection.flush();
}

std::optional<Error> X11Compositor::initialise() {
    xcb_connection_t* c = m_connection.get();
    const xcb_window_t root = m_connection.root();
    bool present = false;
    m_damageEventBase = firstEvent(c, &xcb_damage_id, &present);
    m_xfixesEventBase = firstEvent(c, &xcb_xfixes_id, &present);
    m_shapeEventBase = firstEvent(c, &xcb_shape_id, &m_hasShape);
    m_randrEventBase = firstEvent(c, &xcb_randr_id, &m_hasRandR);
    m_atoms = X11WindowAtoms::intern(m_connection);

    XcbReply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats)
        return resourceError(QStringLiteral("read the Render picture formats"));
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                m_visualFormats.emplace(v.data->visual, v.data->format);
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem; xcb_render_pictforminfo_next(&f)) {
        const xcb_render_pictforminfo_t* info = f.data;
        if (info->type != XCB_RENDER_PICT_TYPE_DIRECT)
            continue;
        if (info->direct.alpha_mask)
            m_alphaFormats.insert(info->id);
        if (info->depth == 32 && info->direct.alpha_mask == 0xff && info->direct.alpha_shift == 24 &&
            info->direct.red_mask == 0xff && info->direct.red_shift == 16 && info->direct.green_shift == 8 &&
            info->direct.blue_shift == 0)
            m_argb32Format = info->id;
    }
    m_rootFormat = formatForVisual(m_connection.screen()->root_visual);
    if (!m_argb32Format || !m_rootFormat)
        return resourceError(QStringLiteral("find a 32-bit ARGB picture format"));

    // Automatic redirection keeps the screen as it is for everyone and gives each top-level
    // window a pixmap of its own; it coexists with a compositing manager's manual redirection.
    XcbReply<xcb_generic_error_t> redirectError(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (redirectError)
        return resourceError(QStringLiteral("redirect the windows of the screen (Composite)"));

    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    if (m_hasRandR)
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    m_cursor = std::make_unique<X11Cursor>(m_connection, m_argb32Format);
    if (m_setup.showsCursor)
        m_cursor->selectEvents();

    if (auto error = makeTargets())
        return error;
    m_background = std::make_unique<X11RootBackground>(m_connection, m_rootFormat);
    m_background->load(m_setup.displayRect);
    m_painted = std::make_unique<X11PaintedScreen>(m_connection, m_rootFormat, m_argb32Format, *m_background);
    m_painted->start(m_setup.displayRect);
    m_connection.sync();
    if (m_connection.hasError())
        return X11Connection::displayClosedError();
    return std::nullopt;
}

// Zero stands for a visual without a Render format; callers test for it before creating a picture.
uint32_t X11Compositor::formatForVisual(uint32_t visual) const {
    auto it = m_visualFormats.find(visual);
    return it == m_visualFormats.end() ? 0 : it->second;
}

bool X11Compositor::formatHasAlpha(uint32_t format) const { return m_alphaFormats.count(format) != 0; }

// Expects that no targets exist, as the ids are simply overwritten; recheckDisplay() therefore
// calls freeTargets() first.
std::optional<Error> X11Compositor::makeTargets() {
    xcb_connection_t* c = m_connection.get();
    const int width = m_setup.displayRect.width();
    const int height = m_setup.displayRect.height();
    // X drawing coordinates are signed 16-bit numbers, hence the upper limit of 32767.
    if (width <= 0 || height <= 0 || m_setup.outputWidth <= 0 || m_setup.outputHeight <= 0 || width > 32767 ||
        height > 32767 || m_setup.outputWidth > 32767 || m_setup.outputHeight > 32767)
        return Error::lumora(QStringLiteral("The capture size is not valid."));
    m_composePixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, m_composePixmap, m_connection.root(), width, height);
    m_composePicture = xcb_generate_id(c);
    xcb_render_create_picture(c, m_composePicture, m_composePixmap, m_argb32Format, 0, nullptr);
    // At equal sizes m_outputPicture stays zero, which tells readBack() to read the composition
    // directly.
    if (width == m_setup.outputWidth && height == m_setup.outputHeight)
        return std::nullopt;

    m_outputPixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, m_outputPixmap, m_connection.root(), m_setup.outputWidth, m_setup.outputHeight);
    m_outputPicture = xcb_generate_id(c);
    xcb_render_create_picture(c, m_outputPicture, m_outputPixmap, m_argb32Format, 0, nullptr);
    // The transform maps output pixels to display pixels; it applies where the composition is
    // read as a source, not where windows are drawn into it.
    xcb_render_transform_t transform{};
    // For a 3840 pixel wide display and an output of 1920 the factor is 2.0, so output column 100
    // reads from display column 200.
    transform.matrix11 = toFixed(static_cast<double>(width) / m_setup.outputWidth);
    transform.matrix22 = toFixed(static_cast<double>(height) / m_setup.outputHeight);
    transform.matrix33 = toFixed(1.0);
    xcb_render_set_picture_transform(c, m_composePicture, transform);
    // The filter name travels with its length, so the terminating zero is left out: 8 bytes are
    // sent.
    static const char kFilter[] = "bilinear";
    xcb_render_set_picture_filter(c, m_composePicture, sizeof kFilter - 1, kFilter, 0, nullptr);
    return std::nullopt;
}

// Zeroing the ids makes a second call harmless. It also matters after a resize to exactly the
// output size: a leftover m_outputPicture would make readBack() scale into a target that is gone.
void X11Compositor::freeTargets() {
    xcb_connection_t* c = m_connection.get();
    for (uint32_t* picture : {&m_composePicture, &m_outputPicture})
        if (*picture)
            xcb_render_free_picture(c, std::exchange(*picture, 0));
    for (uint32_t* pixmap : {&m_composePixmap, &m_outputPixmap})
        if (*pixmap)
            xcb_free_pixmap(c, std::exchange(*pixmap, 0));
}

// A zero pixmap is what makes nameContents() fetch the contents anew at the next picture.
void X11Compositor::releasePixmap(Window& window) {
    xcb_connection_t* c = m_connection.get();
    if (window.picture)
        xcb_render_free_picture(c, std::exchange(window.picture, 0));
    if (window.pixmap)
        xcb_free_pixmap(c, std::exchange(window.pixmap, 0));
}

// Marks the shape stale even when there was no region, since an unshaped window may have become
// shaped.
void X11Compositor::releaseShape(Window& window) {
    if (window.shapeRegion)
        xcb_xfixes_destroy_region(m_connection.get(), std::exchange(window.shapeRegion, 0));
    window.shapeStale = true;
}

void X11Compositor::forget(uint32_t id, bool stillExists) {
    auto it = m_windows.find(id);
    if (it == m_windows.end())
        return;
    // A named pixmap outlives its window, so it has to be freed for destroyed windows too.
    releasePixmap(it->second);
    releaseShape(it->second);
    // A destroyed window took its damage object with it.
    if (stillExists && it->second.damage)
        xcb_damage_destroy(m_connection.get(), it->second.damage);
    m_windows.erase(it);
}

void X11Compositor::noteChange(uint32_t id) {
    // An excluded window is not in a composed picture; on a painted screen its place is, and
    // moving, mapping or unmapping it changes what shows there.
    auto it = m_windows.find(id);
    if (it != m_windows.end() && it->second.resolved && it->second.excluded && !m_painted->active())
        return;
    m_changed = true;
}

// An exception wins over an excluded process and may name either the client or its frame. If
// process 4200 is excluded and one of its two windows is excepted, that window is drawn and the
// other is left out.
void X11Compositor::resolve(uint32_t id, Window& window) {
    window.client = x11ResolveClient(m_connection, m_atoms, id);
    window.resolved = true;
    const bool wasExcluded = window.excluded;
    window.excluded = m_setup.excludedProcesses.count(window.client.pid) != 0 &&
                      m_setup.exceptedWindows.count(window.client.client) == 0 &&
                      m_setup.exceptedWindows.count(id) == 0;
    if (wasExcluded && !window.excluded)
        window.damaged = true; // its damage was left unsubtracted while it was hidden
}

void X11Compositor::processEvents() {
    xcb_connection_t* c = m_connection.get();
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
        handleEvent(event.get());
    // A burst of RandR notifies sets one flag, so the displays are listed once, after the queue
    // has been emptied.
    if (m_displayCheckPending) {
        m_displayCheckPending = false;
        recheckDisplay();
    }
}

void X11Compositor::handleEvent(const void* raw) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    // The top bit marks events sent by another client with SendEvent; masking it off treats them
    // like the server's own.
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0)
        return; // an error of a request whose window went away meanwhile; the notify follows
    if (!handleStructureEvent(type, event))
        handleExtensionEvent(type, event);
}

// True means the type belongs here, even if the event was ignored, so that it is not offered to
// the extensions as well.
bool X11Compositor::handleStructureEvent(uint8_t type, const void* event) {
    const xcb_window_t root = m_connection.root();
    // Only the root's substructure matters: top-level windows are what the picture is made of.
    const auto fromRoot = [&](const auto* e) { return e->event == root ? e : nullptr; };
    switch (type) {
    case XCB_CONFIGURE_NOTIFY:
        if (const auto* e = fromRoot(static_cast<const xcb_configure_notify_event_t*>(event)))
            windowConfigured(e->window, e->width, e->height, e->border_width);
        return true;
    case XCB_MAP_NOTIFY:
        if (const auto* e = fromRoot(static_cast<const xcb_map_notify_event_t*>(event)))
            windowMapped(e->window);
        return true;
    case XCB_UNMAP_NOTIFY:
        if (const auto* e = fromRoot(static_cast<const xcb_unmap_notify_event_t*>(event)))
            windowUnmapped(e->window);
        return true;
    case XCB_DESTROY_NOTIFY:
        if (const auto* e = fromRoot(static_cast<const xcb_destroy_notify_event_t*>(event)))
            windowDestroyed(e->window);
        return true;
    // A window that moves to the root needs nothing here: track() takes it in once compose() finds
    // it viewable.
    case XCB_REPARENT_NOTIFY:
        if (const auto* e = fromRoot(static_cast<const xcb_reparent_notify_event_t*>(event));
            e && e->parent != root)
            windowReparentedAway(e->window);
        return true;
    // Neither stacking order nor position is cached, so marking the change is enough; compose()
    // asks for both again.
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
        m_changed = true;
        return true;
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = static_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == root && m_background->isWallpaperProperty(e->atom)) {
            m_background->load(m_setup.displayRect);
            m_changed = true;
        }
        return true;
    }
    default:
        return false;
    }
}

void X11Compositor::handleExtensionEvent(uint8_t type, const void* event) {
    bool changed = false;
    if (m_painted->handleEvent(type, event, &changed)) {
        m_changed = m_changed || changed;
        return;
    }
    if (type == m_damageEventBase + XCB_DAMAGE_NOTIFY) {
        const auto* e = static_cast<const xcb_damage_notify_event_t*>(event);
        if (auto it = m_windows.find(e->drawable); it != m_windows.end())
            noteDamage(e->drawable, it->second);
    } else if (m_hasShape && type == m_shapeEventBase + XCB_SHAPE_NOTIFY) {
        const auto* e = static_cast<const xcb_shape_notify_event_t*>(event);
        if (auto it = m_windows.find(e->affected_window); it != m_windows.end()) {
            releasePixmap(it->second); // named again with the new shape, like after a resize
            releaseShape(it->second);
            noteChange(e->affected_window);
        }
    } else if (type == m_xfixesEventBase + XCB_XFIXES_CURSOR_NOTIFY) {
        if (m_setup.showsCursor) {
            m_cursor->imageChanged();
            m_changed = true;
        }
    } else if (m_hasRandR && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                              type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
        m_displayCheckPending = true;
    }
}

// A mere move or restack keeps the pixmap. The new size is not stored here but by nameContents(),
// together with the pixmap it describes.
void X11Compositor::windowConfigured(uint32_t id, uint16_t width, uint16_t height, uint16_t border) {
    auto it = m_windows.find(id);
    if (it == m_windows.end())
        return; // not viewable at the last picture, so it shows nothing yet
    Window& w = it->second;
    if (width != w.width || height != w.height || border != w.border) {
        // A resized window has a new pixmap; the old name keeps the old contents.
        releasePixmap(w);
        releaseShape(w);
    }
    noteChange(id);
}

// Mapping gives a window a new backing pixmap, so the old name is dropped. The change is noted
// without asking noteChange(), because whether the window is excluded has to be decided again.
void X11Compositor::windowMapped(uint32_t id) {
    if (auto it = m_windows.find(id); it != m_windows.end()) {
        releasePixmap(it->second);
        releaseShape(it->second);
        it->second.resolved = false; // a window manager may have framed it meanwhile
    }
    m_changed = true;
}

void X11Compositor::noteDamage(uint32_t id, Window& w) {
    w.damaged = true;
    if (w.resolved && w.excluded)
        return; // never in the picture
    // On a painted screen a window shows as the manager paints it, which damages the root a
    // moment after the client drew; only where a left-out window hides it is its own damage
    // what tells. Counting both would compose most changes twice.
    if (m_painted->active() &&
        std::none_of(m_covered.begin(), m_covered.end(), [&](const QRect& c) { return c.intersects(w.area); }))
        return;
    noteChange(id);
}

void X11Compositor::noteLeaving(uint32_t id) {
    auto it = m_windows.find(id);
    if (it == m_windows.end() || !it->second.excluded || it->second.coveredArea.isEmpty())
        return;
    // Where nothing was ever seen beneath it, the screen itself (even with the fading window)
    // is truer than the desktop's background.
    m_changed = true;
    if (m_painted->wasSeen(it->second.coveredArea))
        m_leaving.push_back(Leaving{it->second.coveredArea, steadyNanoseconds() + kLeavingWindowNs});
    it->second.coveredArea = QRect();
}

void X11Compositor::windowUnmapped(uint32_t id) {
    noteLeaving(id);
    if (auto it = m_windows.find(id); it != m_windows.end()) {
        releasePixmap(it->second);
        noteChange(id);
    }
}

void X11Compositor::windowDestroyed(uint32_t id) {
    noteLeaving(id);
    if (m_windows.count(id)) {
        noteChange(id);
        forget(id, false);
    }
}

void X11Compositor::windowReparentedAway(uint32_t id) {
    if (m_windows.count(id)) {
        noteChange(id);
        // The window lives on under another parent, so its damage object has to be destroyed
        // explicitly.
        forget(id, true);
    }
}

void X11Compositor::recheckDisplay() {
    const std::vector<CaptureDisplay> displays = x11Displays(m_connection);
    if (m_connection.hasError())
        return; // the connection's end is reported as such, not as a lost display
    for (const CaptureDisplay& display : displays) {
        if (display.displayID != m_setup.displayID)
            continue;
        const QRect rect = display.frame.toRect();
        if (rect != m_setup.displayRect) {
            const bool resized = rect.size() != m_setup.displayRect.size();
            m_setup.displayRect = rect;
            m_background->load(rect);
            m_painted->setDisplay(rect);
            m_leaving.clear();
            m_covered.clear();
            if (resized) {
                freeTargets();
                if (makeTargets())
                    m_displayGone = true;
            }
            m_changed = true;
        }
        return;
    }
    m_displayGone = true;
}

void X11Compositor::recheckBackground() {
    if (m_background->refresh())
        m_changed = true;
}

// The focus itself is of no interest. Its reply arrives behind all events the server sent earlier,
// so processEvents() finds them queued. With the cursor shown, pollCursor() must have been called
// just before.
void X11Compositor::syncEvents() {
    if (!m_setup.showsCursor) {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    processEvents();
}

bool X11Compositor::hasChanges() const {
    if (m_changed)
        return true;
    if (!m_painted->active())
        return false;
    const int64_t now = steadyNanoseconds();
    // A leaving window's area that is due to be uncovered changes the picture too.
    const bool uncovers =
        std::any_of(m_leaving.begin(), m_leaving.end(), [&](const Leaving& l) { return l.untilNs <= now; });
    return uncovers || now - m_composedAtNs >= kPaintedScreenRefreshNs;
}

bool X11Compositor::pollCursor() { return m_setup.showsCursor && m_cursor->poll(); }

namespace {

// The cookie stands for a reply still on its way; compose() collects each one, as an uncollected
// reply would stay in xcb's memory.
struct Candidate {
    xcb_window_t id;
    xcb_visualid_t visual;
    xcb_get_geometry_cookie_t geometry;
};

// The root's viewable input-output children, bottom first, with their geometry asked for; the
// replies are read one by one while composing, so the requests travel together. The background
// probe is ours and only there to be painted by the server: it is never a window of the picture.
std::optional<std::vector<Candidate>> viewableTopLevels(xcb_connection_t* c, xcb_window_t root, xcb_window_t probe) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All requests go out before the first reply is awaited, so 200 windows cost about one round
    // trip instead of 200.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(count);
    for (int i = 0; i < count; ++i)
        attributeCookies[i] = xcb_get_window_attributes(c, children[i]);
    std::vector<Candidate> candidates;
    candidates.reserve(count);
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        // A null reply means the window vanished after the tree was read.
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
            children[i] != probe)
            candidates.push_back(Candidate{children[i], a->visual, xcb_get_geometry(c, children[i])});
    }
    return candidates;
}

} // namespace

bool X11Compositor::compose(uint32_t shmSegment) {
    xcb_connection_t* c = m_connection.get();
    m_changed = false;
    m_composedAtNs = steadyNanoseconds();
    subtractDamage();
    const std::optional<std::vector<Candidate>> candidates = viewableTopLevels(c, m_connection.root(), m_background->probeWindow());
    if (!candidates)
        return false;
    std::vector<Placed> placed;
    placed.reserve(candidates->size());
    for (const Candidate& candidate : *candidates) {
        XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, candidate.geometry, nullptr));
        if (g)
            placed.push_back(Placed{candidate.id, candidate.visual, {g->x, g->y, g->width, g->height, g->border_width}});
    }
    m_windowsComposed = 0;
    if (m_painted->active())
        composeOverScreen(placed);
    else
        composeWindows(placed);
    return readBack(shmSegment);
}

void X11Compositor::composeWindows(const std::vector<Placed>& windows) {
    m_background->draw(m_composePicture);
    for (const Placed& w : windows)
        if (composeWindow(w.id, w.visual, w.geometry))
            ++m_windowsComposed;
}

void X11Compositor::composeOverScreen(const std::vector<Placed>& windows) {
    const QRect display = m_setup.displayRect;
    std::vector<QRect> covered;
    for (const Placed& w : windows) {
        const WindowGeometry& g = w.geometry;
        const QRect outer(g.x, g.y, g.width + 2 * g.border, g.height + 2 * g.border);
        Window& window = track(w.id);
        window.area = outer.intersected(display).translated(-display.topLeft());
        window.coveredArea = window.excluded ? window.area : QRect();
        if (!window.coveredArea.isEmpty())
            covered.push_back(window.coveredArea);
    }
    const int64_t now = m_composedAtNs;
    m_leaving.erase(std::remove_if(m_leaving.begin(), m_leaving.end(), [&](const Leaving& l) { return l.untilNs <= now; }),
                    m_leaving.end());
    for (const Leaving& l : m_leaving)
        covered.push_back(l.area);
    m_covered = covered;
    m_painted->draw(m_composePicture, covered);
    // Inside an excluded window's area, every other window is drawn again in stacking order over
    // what was last seen there: the ones beneath show as they are now, the ones above as on screen.
    for (const QRect& area : covered)
        for (const Placed& w : windows)
            if (composeWindow(w.id, w.visual, w.geometry, area))
                ++m_windowsComposed;
}

void X11Compositor::subtractDamage() {
    // Subtract before drawing: whatever a client draws after this point damages again and makes
    // the next picture complete, so no change is lost between the two.
    for (auto& [id, window] : m_windows) {
        if (window.damaged && !window.excluded && window.damage) {
            // With no repair and no parts region the whole damage is emptied, which arms the next
            // notify.
            xcb_damage_subtract(m_connection.get(), window.damage, XCB_NONE, XCB_NONE);
            window.damaged = false;
        }
    }
}

// The reference stays valid while other windows are added, since unordered_map does not move its
// elements, but not past forget().
X11Compositor::Window& X11Compositor::track(uint32_t id) {
    auto [it, isNew] = m_windows.try_emplace(id);
    Window& w = it->second;
    if (isNew) {
        xcb_connection_t* c = m_connection.get();
        w.damage = xcb_generate_id(c);
        // At this level the server reports only the step from undamaged to damaged, one event
        // however much is drawn until subtractDamage() runs.
        xcb_damage_create(c, w.damage, id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        if (m_hasShape)
            xcb_shape_select_input(c, id, 1);
    }
    if (!w.resolved)
        resolve(id, w);
    return w;
}

bool X11Compositor::composeWindow(uint32_t id, uint32_t visual, const WindowGeometry& g,
                                  const std::optional<QRect>& area) {
    Window& w = track(id);
    if (w.excluded)
        return false;
    const int outerWidth = g.width + 2 * g.border;
    const int outerHeight = g.height + 2 * g.border;
    const QRect display = m_setup.displayRect;
    const QRect outer(g.x - display.x(), g.y - display.y(), outerWidth, outerHeight); // display coordinates
    const QRect drawn = area ? outer.intersected(*area) : outer;
    if (drawn.isEmpty() || !display.intersects(QRect(g.x, g.y, outerWidth, outerHeight)))
        return false;
    const uint32_t format = formatForVisual(visual);
    if (!format)
        return false;
    nameContents(id, w, visual, format, g);
    if (m_hasShape && w.shapeStale)
        refreshShape(id, w);

    xcb_connection_t* c = m_connection.get();
    const int16_t x = static_cast<int16_t>(g.x - display.x());
    const int16_t y = static_cast<int16_t>(g.y - display.y());
    // A clip on the source picture is ignored by the server; the destination clip holds.
    if (w.shapeRegion)
        xcb_xfixes_set_picture_clip_region(c, m_composePicture, w.shapeRegion,
                                           static_cast<int16_t>(x + g.border),
                                           static_cast<int16_t>(y + g.border));
    const uint8_t op = formatHasAlpha(format) ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
    xcb_render_composite(c, op, w.picture, XCB_NONE, m_composePicture, static_cast<int16_t>(drawn.x() - outer.x()),
                         static_cast<int16_t>(drawn.y() - outer.y()), 0, 0, static_cast<int16_t>(drawn.x()),
                         static_cast<int16_t>(drawn.y()), static_cast<uint16_t>(drawn.width()),
                         static_cast<uint16_t>(drawn.height()));
    if (w.shapeRegion)
        xcb_xfixes_set_picture_clip_region(c, m_composePicture, XCB_NONE, 0, 0);
    return true;
}

void X11Compositor::nameContents(uint32_t id, Window& w, uint32_t visual, uint32_t format,
                                 const WindowGeometry& g) {
    // The fresh geometry may be ahead of the events: if the cache says 800 x 600 and the server
    // 1024 x 768, the old name is dropped before its ConfigureNotify is handled.
    if (w.pixmap &&
        (w.width != g.width || w.height != g.height || w.border != g.border || w.visual != visual))
        releasePixmap(w);
    if (w.pixmap)
        return;
    xcb_connection_t* c = m_connection.get();
    w.pixmap = xcb_generate_id(c);
    // Unchecked, so a window that closes at this moment costs no round trip; the error comes in as
    // an event and handleEvent() drops it.
    xcb_composite_name_window_pixmap(c, id, w.pixmap);
    w.picture = xcb_generate_id(c);
    xcb_render_create_picture(c, w.picture, w.pixmap, format, 0, nullptr);
    w.width = g.width;
    w.height = g.height;
    w.border = g.border;
    w.visual = visual;
}

void X11Compositor::refreshShape(uint32_t id, Window& w) {
    xcb_connection_t* c = m_connection.get();
    releaseShape(w);
    // Has to follow releaseShape(), which sets the flag. Clearing it also for unshaped windows
    // avoids a query at every picture.
    w.shapeStale = false;
    XcbReply<xcb_shape_query_extents_reply_t> extents(
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, id), nullptr));
    if (extents && extents->bounding_shaped) {
        w.shapeRegion = xcb_generate_id(c);
        // The region is measured from the window's inner corner, so composeWindow() shifts it by
        // the border.
        xcb_xfixes_create_region_from_window(c, w.shapeRegion, id, XCB_SHAPE_SK_BOUNDING);
    }
}

// The cursor goes on last, above every window, and before scaling, so that it shrinks or grows
// with the picture.
bool X11Compositor::readBack(uint32_t shmSegment) {
    xcb_connection_t* c = m_connection.get();
    if (m_setup.showsCursor)
        m_cursor->draw(m_composePicture, m_setup.displayRect.x(), m_setup.displayRect.y());

    xcb_drawable_t readFrom = m_composePixmap;
    if (m_outputPicture) {
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, m_composePicture, XCB_NONE, m_outputPicture, 0, 0, 0, 0, 0, 0,
                             static_cast<uint16_t>(m_setup.outputWidth), static_cast<uint16_t>(m_setup.outputHeight));
        readFrom = m_outputPixmap;
    }
    // Waiting for the reply ensures that the pixels are in the segment on return. It must hold
    // outputWidth * outputHeight * 4 bytes, for 1920 x 1080 that is 8294400.
    XcbReply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, readFrom, 0, 0, static_cast<uint16_t>(m_setup.outputWidth),
                          static_cast<uint16_t>(m_setup.outputHeight), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment, 0),
        nullptr));
    return image != nullptr;
}
