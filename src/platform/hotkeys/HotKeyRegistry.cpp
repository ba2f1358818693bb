/*
 * Keeps a table from id to callback and asks the grabber for the matching key combinations. A
 * press travels from the grabber's handler through `handlePress` to the main queue, and the
 * callback is looked up only when the queued step runs, so one replaced in the meantime gives way
 * to the newer.
 */
#include "platform/hotkeys/HotKeyRegistry.h"

#include "platform/base/MainQueue.h"

HotKeyRegistry::HotKeyRegistry(std::unique_ptr<KeyGrabber> grabber)
    : m_handlers(std::make_shared<std::map<std::uint32_t, Callback>>())
    , m_grabber(std::move(grabber)) {}

HotKeyRegistry::~HotKeyRegistry() = default;

bool HotKeyRegistry::registerHotKey(std::uint32_t id, QKeyCombination keys, Callback callback) {
    if (!m_installed) {
        m_installed = true;
        if (m_grabber) {
            std::weak_ptr<std::map<std::uint32_t, Callback>> handlers = m_handlers;
            // Installed once, ahead of the first grab. The weak table stands in for the registry's
            // lifetime: `this` is used only while the table still exists.
            m_grabber->installPressHandler([this, handlers](std::uint32_t pressed) {
                if (handlers.lock())
                    handlePress(pressed);
            });
        }
    }
    (*m_handlers)[id] = std::move(callback);
    // The callback is already stored and stays so even if the grab is refused. Registering one id
    // twice leaves one callback but two entries in `m_refs`.
    std::optional<KeyGrab> grab = m_grabber ? m_grabber->grab(id, keys) : std::nullopt;
    const bool granted = grab.has_value();
    m_refs.push_back(std::move(grab));
    return granted;
}

void HotKeyRegistry::handlePress(std::uint32_t id) {
    std::weak_ptr<std::map<std::uint32_t, Callback>> weakHandlers = m_handlers;
    MainQueue::post([weakHandlers, id] {
        const std::shared_ptr<std::map<std::uint32_t, Callback>> handlers = weakHandlers.lock();
        if (!handlers)
            return;
        const auto it = handlers->find(id);
        if (it == handlers->end() || !it->second)
            return;
        // A copy: the callback may register hot keys and so replace itself while it runs.
        const Callback callback = it->second;
        callback();
    });
}

std::optional<QString> HotKeyRegistry::trigger(std::uint32_t id) const {
    return m_grabber ? m_grabber->trigger(id) : std::nullopt;
}

void HotKeyRegistry::setBindingsChangedHandler(std::function<void()> handler) {
    if (m_grabber)
        m_grabber->installBindingsChangedHandler(std::move(handler));
}
