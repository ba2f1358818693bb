#pragma once

#include "platform/hotkeys/KeyGrabber.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QGuiApplication;
struct xcb_connection_t;

// Global hot keys on X11: passive key grabs on the root window, read back through a native
// event filter on the application's own XCB connection, so presses arrive on the main thread
// with the rest of Qt's events.
class X11KeyGrabber final : public KeyGrabber, public QAbstractNativeEventFilter {
public:
    // The grabber on the application's X connection; null when the application does not run on
    // X11 (offscreen, native Wayland).
    static std::unique_ptr<X11KeyGrabber> onConnectionOf(QGuiApplication& app);

    X11KeyGrabber(xcb_connection_t* connection, std::uint32_t rootWindow);
    ~X11KeyGrabber() override;

    void installPressHandler(PressHandler handler) override;
    std::optional<KeyGrab> grab(std::uint32_t id, QKeyCombination keys) override;
    std::optional<QString> trigger(std::uint32_t id) const override;
    // Grabs are granted or refused at once; nothing changes them later.
    void installBindingsChangedHandler(std::function<void()>) override {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Binding {
        std::uint8_t keycode;
        std::uint16_t modifiers;
        std::uint32_t id;
    };
    struct ModifierRoles {
        std::uint16_t alt;
        std::uint16_t numLock;
    };

    ModifierRoles modifierRoles() const;
    const Binding* find(std::uint8_t keycode, std::uint16_t state) const;

    xcb_connection_t* m_connection;
    std::uint32_t m_root;
    PressHandler m_onPress;
    bool m_filterInstalled = false;
    std::uint16_t m_ignoredLocks = 0;
    std::vector<Binding> m_bindings;
    std::map<std::uint32_t, QString> m_triggers;
    // Keys held down: auto-repeat sends further presses without releases, and one held
    // combination must fire once.
    std::set<std::uint8_t> m_held;
};
