#include "platform/writer/TakeAwaitingRoom.h"

#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/TakeRecoverer.h"

#include <QFileInfo>

TakeAwaitingRoom::TakeAwaitingRoom(QString take, std::shared_ptr<FreeSpace> space,
                                   std::shared_ptr<TakeMarkers> markers)
    : m_take(std::move(take))
    , m_space(std::move(space))
    , m_markers(std::move(markers)) {}

uint64_t TakeAwaitingRoom::roomNeeded(uint64_t takeBytes) {
    // An index holds some 16 bytes per sample, well under a 256th of what the samples take.
    constexpr uint64_t kMargin = 1'000'000;
    return kMargin + takeBytes / 256;
}

std::optional<Error> TakeAwaitingRoom::tryToFinish() const {
    const QFileInfo info(m_take);
    if (!info.isFile())
        return Error::lumora(QStringLiteral("it is no longer in “%1”").arg(info.absolutePath()));
    const std::optional<uint64_t> left = m_space->bytesAvailable(info.absolutePath());
    if (left && *left < roomNeeded(uint64_t(info.size())))
        return Error::of(ErrorKind::NoRoom, QStringLiteral("there is still no room for its index"));
    if (std::optional<Error> failure = FragmentedMovie::finishInPlace(m_take))
        return failure;
    if (std::optional<Error> failure = TakeRecoverer::verify(m_take))
        return failure;
    m_markers->clear(m_take);
    return std::nullopt;
}
