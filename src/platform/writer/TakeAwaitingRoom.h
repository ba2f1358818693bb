#pragma once

#include "platform/base/Error.h"
#include "platform/base/FreeSpace.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class TakeMarkers;

// A take whose finishing stopped for lack of room: its fragments are on the disk, it is still
// listed, and all it needs is room for its index. Finished in place, as a stop finishes a take,
// once its disk has that room.
class TakeAwaitingRoom final {
public:
    TakeAwaitingRoom(QString take, std::shared_ptr<FreeSpace> space, std::shared_ptr<TakeMarkers> markers);

    // Blocking. ErrorKind::NoRoom, leaving the file untouched, while its disk lacks the room;
    // nothing once it is a standard movie that reads to its end and is no longer listed.
    std::optional<Error> tryToFinish() const;

    // The room finishing a take of this size asks for: its index with a margin.
    static uint64_t roomNeeded(uint64_t takeBytes);

    const QString& take() const { return m_take; }

private:
    QString m_take;
    std::shared_ptr<FreeSpace> m_space;
    std::shared_ptr<TakeMarkers> m_markers;
};
