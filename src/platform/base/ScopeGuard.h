#pragma once

#include <utility>

// Runs an undo step when the scope is left, unless dismissed first, so that each of several
// failure returns undoes the same work without repeating it.
template <typename Undo> class [[nodiscard]] ScopeGuard final {
public:
    explicit ScopeGuard(Undo undo)
        : m_undo(std::move(undo)) {}
    ~ScopeGuard() {
        if (m_armed)
            m_undo();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void dismiss() { m_armed = false; }

private:
    Undo m_undo;
    bool m_armed = true;
};
