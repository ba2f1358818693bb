#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TakeMarkers;

// Finishes the takes a process left unfinished (killed, crashed, the power gone), as the markers
// list them. Each one is finished in place, as a normal stop finishes it, so recovery needs room
// only for the index it adds. The few bytes it overwrites are kept aside first (beside the
// take's marker); when the finished take doesn't read and decode to its end, or recovery is
// interrupted, they are put back, so a take that can't be finished is left exactly as it was.
//
// Nothing in a listed file is trusted: it must be a regular file written front to back, and the
// end of the finished take must decode; where it doesn't, the take is cut after its last sample
// that does.
class TakeRecoverer final {
public:
    struct Report {
        std::vector<QString> recovered;
        std::vector<std::pair<QString, Error>> failed; // the take and why
    };

    explicit TakeRecoverer(std::shared_ptr<TakeMarkers> markers);

    // Blocking: it decodes the last seconds of each take.
    Report recoverAll();

    // One take, as above; its marker is left alone. `keptAside` is where the overwritten bytes
    // go while it runs (an earlier run's are put back first); `longestSeconds`, how long the take
    // can have lasted, when known.
    static std::optional<Error> recover(const QString& take, const QString& keptAside,
                                        std::optional<double> longestSeconds = std::nullopt);
    // Whether the file reads as a complete movie with a video track, every packet of it, and its
    // last seconds decode without an error.
    static std::optional<Error> verify(const QString& movie);

private:
    std::shared_ptr<TakeMarkers> m_markers;
};
