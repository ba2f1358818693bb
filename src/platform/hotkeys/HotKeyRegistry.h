#pragma once

#include "platform/hotkeys/KeyGrabber.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Routes presses of registered combinations to their callbacks on the main thread. The table
// and the grab list live on the main thread only.
class HotKeyRegistry final {
public:
    using Callback = std::function<void()>;

    // Without a grabber (no hot-key service on this desktop) registrations store absent grabs.
    explicit HotKeyRegistry(std::unique_ptr<KeyGrabber> grabber);
    ~HotKeyRegistry();
    HotKeyRegistry(const HotKeyRegistry&) = delete;
    HotKeyRegistry& operator=(const HotKeyRegistry&) = delete;

    // Replaces any callback stored under `id`; returns whether the desktop granted the grab.
    bool registerHotKey(std::uint32_t id, QKeyCombination keys, Callback callback);

    // A press of the combination registered under `id`: the callback runs later on the main
    // queue, never inside the event dispatch. An id without a callback does nothing.
    void handlePress(std::uint32_t id);

    // What the user presses for `id`, as the desktop reports it; absent while nothing is bound.
    std::optional<QString> trigger(std::uint32_t id) const;
    // Runs on the main thread whenever a trigger changed after its registration returned.
    void setBindingsChangedHandler(std::function<void()> handler);

    const std::map<std::uint32_t, Callback>& handlers() const { return *m_handlers; }
    // One entry per registration, in order; absent where the grab was refused.
    const std::vector<std::optional<KeyGrab>>& refs() const { return m_refs; }

private:
    // Shared with the posted steps, which hold it weakly: a press still queued when the
    // registry goes away finds nothing to run.
    std::shared_ptr<std::map<std::uint32_t, Callback>> m_handlers;
    std::vector<std::optional<KeyGrab>> m_refs;
    bool m_installed = false;
    std::unique_ptr<KeyGrabber> m_grabber;
};
