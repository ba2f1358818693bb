#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <optional>
#include <vector>

// The list of takes being written, one small file per take in a folder of Lumora's own state
// (not beside the take: a recordings folder may be shared, synced or on a disk without extended
// attributes). A take that is still listed when no Lumora is writing it was interrupted; a movie
// copied into the recordings folder is never listed, so it is never taken for one.
class TakeMarkers final {
public:
    enum class Stage {
        Recording, // being written; interrupted when its writer is gone
        Finished,  // finished on the way out of a dying process; the user hasn't been told yet
    };

    struct Entry {
        QString take;
        QString marker;
        Stage stage = Stage::Recording;
        long long pid = 0;
        QString boot; // the kernel's boot id when the take was marked
    };

    explicit TakeMarkers(QString folder);

    // $XDG_STATE_HOME/Lumora/takes (~/.local/state/Lumora/takes).
    static QString defaultFolder();

    std::optional<Error> mark(const QString& take);
    void markFinished(const QString& take);
    void clear(const QString& take);

    // Every listed take; unreadable marker files are skipped.
    std::vector<Entry> entries() const;
    // True when the entry's writer may still be running: its process is alive in this boot.
    static bool writerMayBeAlive(const Entry& entry);
    static QString currentBoot();

    const QString& folder() const { return m_folder; }

private:
    QString markerFor(const QString& take) const;
    std::optional<Error> write(const QString& take, Stage stage);

    QString m_folder;
};
