/*
 * Answers whether an X11 or Wayland display is reachable by really connecting and dropping the
 * connection at once. A blank name means no before any connection is tried.
 */
#include "platform/instance/DisplayProbe.h"

#include <QDir>
#include <QFile>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace DisplayProbe {

bool x11Answers(const QString& display) {
    if (display.trimmed().isEmpty())
        return false;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), &xcb_disconnect);
    // xcb_connect returns an object even when it fails, so only the error code tells whether a
    // server answered.
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

bool waylandAnswers(const QString& display) {
    if (display.trimmed().isEmpty())
        return false;
    const QString path = QDir::isAbsolutePath(display)
                             ? display
                             : QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(display);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    // The path must leave room for the terminating zero, which the zeroed address supplies because
    // only the path bytes are copied in.
    if (encoded.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace DisplayProbe
