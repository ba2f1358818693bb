#include "ui/WindowLevel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {
const char* const kLevelProperty = "lumoraWindowLevel";

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// EWMH asks clients to change the state of a mapped window through the root window.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1,
                uint32_t d2) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = 1; // source: an application
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

void makeSticky(QWidget* w) {
    xcb_connection_t* c = qtConnection();
    if (!c || !w->windowHandle())
        return;
    const auto id = static_cast<xcb_window_t>(w->winId());
    const xcb_atom_t all = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &all);
    sendToRoot(c, id, atom(c, "_NET_WM_DESKTOP"), all, 0, 0);
    const uint32_t add = 1;
    sendToRoot(c, id, atom(c, "_NET_WM_STATE"), add, atom(c, "_NET_WM_STATE_STICKY"),
               atom(c, "_NET_WM_STATE_ABOVE"));
    xcb_flush(c);
}

// The visible floating windows, raised lowest level first so the highest ends on top.
class LevelKeeper final : public QObject {
public:
    static LevelKeeper& instance() {
        static auto* keeper = new LevelKeeper; // main thread; lives as long as the process
        return *keeper;
    }

    void track(QWidget* w) {
        m_windows.removeAll(nullptr);
        if (!m_windows.contains(w))
            m_windows.append(w);
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            makeSticky(w);
            restack();
        }
        return false;
    }

private:
    void restack() {
        m_windows.removeAll(nullptr);
        QVector<QWidget*> visible;
        for (const QPointer<QWidget>& w : m_windows)
            if (w->isVisible())
                visible.append(w);
        std::stable_sort(visible.begin(), visible.end(), [](QWidget* a, QWidget* b) {
            return static_cast<int>(windowLevel(a)) < static_cast<int>(windowLevel(b));
        });
        for (QWidget* w : visible)
            w->raise();
    }

    QVector<QPointer<QWidget>> m_windows;
};
} // namespace

void makeFloatingWindow(QWidget* window, WindowLevel level, FloatingOptions options) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (options.testFlag(FloatingOption::NonActivating))
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (options.testFlag(FloatingOption::ClickThrough))
        flags |= Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
    if (level == WindowLevel::ScreenSaver)
        flags |= Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating, options.testFlag(FloatingOption::NonActivating));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (options.testFlag(FloatingOption::Translucent)) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        window->setAttribute(Qt::WA_NoSystemBackground);
    }
    window->setProperty(kLevelProperty, static_cast<int>(level));
    LevelKeeper::instance().track(window);
}

WindowLevel windowLevel(const QWidget* window) {
    const QVariant v = window->property(kLevelProperty);
    return v.isValid() ? static_cast<WindowLevel>(v.toInt()) : WindowLevel{0};
}

namespace {
bool applyShape(QWidget* window, xcb_shape_kind_t kind, const QRegion* region) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window)
        return false;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (!region) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        // Region coordinates are logical; the window's are device pixels.
        const qreal dpr = window->devicePixelRatioF();
        std::vector<xcb_rectangle_t> rects;
        for (const QRect& r : *region) {
            const QRect d(QPoint(qFloor(r.x() * dpr), qFloor(r.y() * dpr)),
                          QPoint(qCeil((r.right() + 1) * dpr) - 1, qCeil((r.bottom() + 1) * dpr) - 1));
            rects.push_back({static_cast<int16_t>(d.x()), static_cast<int16_t>(d.y()),
                             static_cast<uint16_t>(d.width()), static_cast<uint16_t>(d.height())});
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             static_cast<uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(c);
    return true;
}
} // namespace

bool setWindowShape(QWidget* window, const QRegion& region) {
    return applyShape(window, XCB_SHAPE_SK_BOUNDING, &region);
}

void clearWindowShape(QWidget* window) {
    applyShape(window, XCB_SHAPE_SK_BOUNDING, nullptr);
}

bool makeInputTransparent(QWidget* window) {
    const QRegion none;
    return applyShape(window, XCB_SHAPE_SK_INPUT, &none);
}
