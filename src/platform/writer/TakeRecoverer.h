#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TakeMarkers;

// Finishes the takes a process left unfinished (killed, crashed, the power gone), as the markers
// list them. Each one is finished on a copy beside it; the copy replaces the take only once it
// reads back as a complete movie, so a take that can't be finished is left exactly as it was.
class TakeRecoverer final {
public:
    struct Report {
        std::vector<QString> recovered;
        std::vector<std::pair<QString, Error>> failed; // the take and why
    };

    explicit TakeRecoverer(std::shared_ptr<TakeMarkers> markers);

    // Blocking: a 10-minute take costs a copy of the file.
    Report recoverAll();

    // One take, as above; its marker is left alone.
    static std::optional<Error> recover(const QString& take);
    // Whether the file reads as a complete movie with a video track, every packet of it.
    static std::optional<Error> verify(const QString& movie);

private:
    std::shared_ptr<TakeMarkers> m_markers;
};
