#include "platform/hotkeys/X11KeyGrabber.h"

#include "platform/hotkeys/KeyTranslation.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbPtr = std::unique_ptr<T, FreeDeleter>;

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kAltR = 0xffea;
constexpr xcb_keysym_t kMetaL = 0xffe7;
constexpr std::uint16_t kModifierBits = 0xff; // the state's upper bits are buttons and the XKB group

} // namespace

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::onConnectionOf(QGuiApplication& app) {
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return nullptr;
    // Qt opens the display's default screen; hot keys live on its root.
    return std::make_unique<X11KeyGrabber>(connection, screens.data->root);
}

X11KeyGrabber::X11KeyGrabber(xcb_connection_t* connection, std::uint32_t rootWindow)
    : m_connection(connection)
    , m_root(rootWindow) {}

// Grabs are left in place: they belong to the connection and end with it.
X11KeyGrabber::~X11KeyGrabber() = default;

void X11KeyGrabber::installPressHandler(PressHandler handler) {
    m_onPress = std::move(handler);
    if (!m_filterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
}

X11KeyGrabber::ModifierRoles X11KeyGrabber::modifierRoles() const {
    // The usual assignment, for servers whose modifier map leaves these keys out.
    ModifierRoles roles{XCB_MOD_MASK_1, XCB_MOD_MASK_2};
    KeySymbols symbols(xcb_key_symbols_alloc(m_connection));
    XcbPtr<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!symbols || !mapping)
        return roles;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    bool altFound = false;
    bool numLockFound = false;
    // Index 0..2 are Shift, Lock and Control; the roles sit among Mod1..Mod5.
    for (int modifier = 3; modifier < 8; ++modifier) {
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            if (keycode == 0)
                continue;
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols.get(), keycode, column);
                const auto bit = static_cast<std::uint16_t>(1u << modifier);
                if (keysym == kNumLock && !numLockFound) {
                    roles.numLock = bit;
                    numLockFound = true;
                }
                if ((keysym == kAltL || keysym == kAltR || keysym == kMetaL) && !altFound) {
                    roles.alt = bit;
                    altFound = true;
                }
            }
        }
    }
    return roles;
}

std::optional<KeyGrab> X11KeyGrabber::grab(std::uint32_t id, QKeyCombination keys) {
    const std::optional<KeyTranslation::Combination> combination = KeyTranslation::translate(keys);
    if (!combination)
        return std::nullopt;

    KeySymbols symbols(xcb_key_symbols_alloc(m_connection));
    if (!symbols)
        return std::nullopt;
    XcbPtr<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols.get(), combination->keysym));
    std::vector<std::uint8_t> keycodes;
    for (const xcb_keycode_t* k = found.get(); k && *k != XCB_NO_SYMBOL; ++k) {
        if (std::find(keycodes.begin(), keycodes.end(), *k) == keycodes.end())
            keycodes.push_back(*k);
    }
    if (keycodes.empty())
        return std::nullopt;

    const ModifierRoles roles = modifierRoles();
    m_ignoredLocks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | roles.numLock);
    const std::uint16_t mask = KeyTranslation::xModifierMask(combination->modifiers, roles.alt);
    // Without these variants the combination stops firing as soon as Caps Lock or Num Lock is on.
    const std::array<std::uint16_t, 4> variants{
        0, XCB_MOD_MASK_LOCK, roles.numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | roles.numLock)};

    struct Request {
        std::uint8_t keycode;
        std::uint16_t modifiers;
        xcb_void_cookie_t cookie;
    };
    std::vector<Request> requests;
    for (std::uint8_t keycode : keycodes) {
        for (std::uint16_t variant : variants) {
            const auto full = static_cast<std::uint16_t>(mask | variant);
            // owner_events off: the press reaches the root even when one of our windows has
            // the focus, so the filter sees every press the same way.
            requests.push_back({keycode, full,
                                xcb_grab_key_checked(m_connection, 0, m_root, full, keycode,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    // A combination another client holds answers BadAccess; collecting the errors here keeps
    // them out of Qt's error log.
    bool refused = false;
    std::vector<const Request*> granted;
    for (const Request& request : requests) {
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(m_connection, request.cookie));
        if (error)
            refused = true;
        else
            granted.push_back(&request);
    }
    if (refused) {
        // Half a combination would fire only with some lock states; give it all back.
        for (const Request* request : granted)
            xcb_ungrab_key(m_connection, request->keycode, m_root, request->modifiers);
        xcb_flush(m_connection);
        return std::nullopt;
    }

    for (std::uint8_t keycode : keycodes) {
        auto same = [&](const Binding& b) { return b.keycode == keycode && b.modifiers == mask; };
        m_bindings.erase(std::remove_if(m_bindings.begin(), m_bindings.end(), same), m_bindings.end());
        m_bindings.push_back({keycode, mask, id});
    }
    m_triggers[id] = KeyTranslation::nativeText(keys).value_or(QString());
    return KeyGrab{std::move(keycodes), mask};
}

std::optional<QString> X11KeyGrabber::trigger(std::uint32_t id) const {
    // A later grab of the same combination for another id took it over.
    const bool bound =
        std::any_of(m_bindings.begin(), m_bindings.end(), [id](const Binding& b) { return b.id == id; });
    const auto it = m_triggers.find(id);
    if (!bound || it == m_triggers.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second;
}

const X11KeyGrabber::Binding* X11KeyGrabber::find(std::uint8_t keycode, std::uint16_t state) const {
    const auto modifiers = static_cast<std::uint16_t>(state & kModifierBits & ~m_ignoredLocks);
    for (const Binding& binding : m_bindings) {
        if (binding.keycode == keycode && binding.modifiers == modifiers)
            return &binding;
    }
    return nullptr;
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (press->root != m_root)
            return false;
        const Binding* binding = find(press->detail, press->state);
        if (!binding)
            return false;
        if (m_held.insert(press->detail).second && m_onPress)
            m_onPress(binding->id);
        return true;
    }
    if (type == XCB_KEY_RELEASE) {
        const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
        if (release->root != m_root)
            return false;
        // Modifiers may already be up when the key comes up; the held key alone decides.
        return m_held.erase(release->detail) > 0;
    }
    return false;
}
