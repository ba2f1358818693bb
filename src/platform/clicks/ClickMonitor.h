#pragma once

#include "platform/base/Error.h"

#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

enum class MouseButton { Left, Right };

// A mouse-button press somewhere on the desktop. position is where the pointer was when the
// press was handled, in Qt's global logical coordinates (origin at the top-left, y downwards).
struct GlobalClick {
    MouseButton button = MouseButton::Left;
    QPoint position;
};

// Watches left and right button presses on the whole desktop without taking them from the
// applications they are meant for. Presses on Lumora's own windows are not reported. The
// handler runs on the main thread.
class ClickMonitor {
public:
    using Handler = std::function<void(const GlobalClick&)>;

    virtual ~ClickMonitor() = default;

    // Starts reporting to handler (replacing an earlier one). An error when the desktop offers
    // no way to watch clicks; nothing is reported then.
    [[nodiscard]] virtual std::optional<Error> start(Handler handler) = 0;
    // Stops reporting; safe to call when not started.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
