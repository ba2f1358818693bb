#pragma once

#include <QColor>
#include <QString>

#include <optional>

// What the tray item shows: trays have no text, so the title becomes the tool-tip.
struct StatusItemLook {
    QString title;
    QString symbol;
    std::optional<QColor> tint; // absent: the desktop's default colour

    friend bool operator==(const StatusItemLook&, const StatusItemLook&) = default;
};
