#include "platform/writer/WriterErrors.h"

#include "platform/ffmpeg/FfmpegError.h"

#include <QFileInfo>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace WriterErrors {

namespace {

// Made absolute, so that a bare “a.mov” still gives a folder to name in the message.
QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

} // namespace

Error cannotCreate(const QString& path, int code) {
    const QString folder = folderOf(path);
    QString message;
    // A plain ENOENT (2) would match no case here and end in the default, as AVERROR(ENOENT) is
    // -2.
    switch (code) {
    case AVERROR(ENOENT):
        message = QStringLiteral("The folder “%1” doesn't exist.").arg(folder);
        break;
    // Some part of the path before the file name is itself a file, as in “/v/notes.txt/a.mov”.
    case AVERROR(ENOTDIR):
        message = QStringLiteral("“%1” isn't a folder.").arg(folder);
        break;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
        message = QStringLiteral("You don't have permission to save files in the folder “%1”.").arg(folder);
        break;
    case AVERROR(EEXIST):
    // An open with O_NOFOLLOW reports a symbolic link at the name as ELOOP, so to the user the
    // name is taken all the same.
    case AVERROR(ELOOP):
        message = QStringLiteral("Something named “%1” is already in the folder “%2”.")
                      .arg(QFileInfo(path).fileName(), folder);
        break;
    case AVERROR(EROFS):
        message = QStringLiteral("The folder “%1” is on a read-only disk.").arg(folder);
        break;
    case AVERROR(ENOSPC):
    // A used-up quota reads as a full disk, though other users may still have room.
    case AVERROR(EDQUOT):
        message =
            QStringLiteral("The disk is full: there is no room for “%1”.").arg(QFileInfo(path).fileName());
        break;
    default:
        message = QStringLiteral("Couldn't create the file “%1”: %2.").arg(path, ffmpeg::errorText(code));
        break;
    }
    return Error::lumora(message);
}

Error cannotWrite(const QString& path, int code) {
    const QString name = QFileInfo(path).fileName();
    QString message;
    switch (code) {
    case AVERROR(ENOSPC):
    case AVERROR(EDQUOT):
        return Error::of(
            ErrorKind::NoRoom,
            QStringLiteral("The disk is full: the recording “%1” could not be written completely.")
                .arg(name));
    case AVERROR(EFBIG):
        message =
            QStringLiteral("The recording “%1” grew larger than the disk allows for one file.").arg(name);
        break;
    default:
        message = QStringLiteral("Couldn't write the recording “%1”: %2.").arg(name, ffmpeg::errorText(code));
        break;
    }
    return Error::lumora(message);
}

Error encoderFailed(const QString& what, int code) {
    return Error::lumora(QStringLiteral("The %1 encoder failed: %2.").arg(what, ffmpeg::errorText(code)));
}

Error encoderMissing(const QString& encoderName) {
    return Error::lumora(QStringLiteral("The encoder “%1” isn't available in this FFmpeg.").arg(encoderName));
}

// The message is passed on as it stands, so the caller words it fully, with any code already
// turned into text.
Error other(const QString& message) {
    return Error::lumora(message);
}

} // namespace WriterErrors
