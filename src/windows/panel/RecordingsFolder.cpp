#include "windows/panel/RecordingsFolder.h"

#include "platform/desktop/FileManagerRevealer.h"
#include "ui/Alert.h"

namespace RecordingsFolder {

void open(FileRevealer& revealer, const QString& folder) {
    revealer.openFolder(folder, [folder](bool shown) {
        if (!shown)
            showPathAlert(QStringLiteral("Could not open the recordings folder"),
                          QStringLiteral("No file manager could be opened. Your recordings are in:"), folder);
    });
}

void open(const QString& folder) {
    // The revealer keeps nothing its request needs: it can go once the request is on its way.
    FileManagerRevealer revealer;
    open(revealer, folder);
}

} // namespace RecordingsFolder
