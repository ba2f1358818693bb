#pragma once

#include "platform/base/Error.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// How the portal shows the pointer; the values are the portal's bit flags.
enum class CursorMode : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

// Embedded where offered (the compositor draws it), else as metadata that we draw, else none.
inline std::optional<CursorMode> preferredCursorMode(uint32_t available) {
    if (available & uint32_t(CursorMode::embedded))
        return CursorMode::embedded;
    if (available & uint32_t(CursorMode::metadata))
        return CursorMode::metadata;
    if (available & uint32_t(CursorMode::hidden))
        return CursorMode::hidden;
    return std::nullopt; // an old portal without cursor modes: leave it to the portal
}

struct ScreenCastRequest {
    // A token from an earlier grant: the portal then starts without asking.
    std::optional<QString> restoreToken;
};

// One stream of a started session, as the portal describes it.
struct ScreenCastStream {
    uint32_t node = 0;
    std::optional<QPoint> position; // in the compositor's logical coordinates
    std::optional<QSize> size;
};

struct ScreenCastGrant {
    QString session; // the session's object path
    std::vector<ScreenCastStream> streams;
    std::optional<QString> restoreToken;  // for the next start; tokens are good for one use
    std::optional<CursorMode> cursorMode; // what was asked for
};

// How a start ended: granted, cancelled by the user, or failed with a message.
struct ScreenCastOutcome {
    enum class Kind { granted, cancelled, failed };
    Kind kind = Kind::failed;
    ScreenCastGrant grant;
    Error error;

    static ScreenCastOutcome granted(ScreenCastGrant grant) { return {Kind::granted, std::move(grant), {}}; }
    static ScreenCastOutcome cancelled() {
        return {Kind::cancelled, {}, Error::lumora(QStringLiteral("Screen sharing was cancelled."))};
    }
    static ScreenCastOutcome failed(Error error) { return {Kind::failed, {}, std::move(error)}; }
};
