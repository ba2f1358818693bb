#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/writer/FfmpegMovieWriter.h"
#include "platform/writer/VideoEncoderChooser.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

FfmpegMovieWriterFactory::FfmpegMovieWriterFactory(std::shared_ptr<TakeMarkers> markers,
                                                   std::shared_ptr<VideoEncoderChooser> chooser)
    : m_markers(std::move(markers))
    , m_chooser(chooser ? std::move(chooser) : std::make_shared<VideoEncoderChooser>()) {
    ffmpeg::quietLogs();
}

Result<std::unique_ptr<MovieWriter>> FfmpegMovieWriterFactory::create(const QString& path,
                                                                      MovieFileType type) {
    if (path.isEmpty())
        return Error::lumora(QStringLiteral("No file was given to record into."));
    const QFileInfo info(path);
    struct stat st {};
    // Only a regular file is protected; a device path (a pipe, /dev/null) is written as given.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return Error::lumora(QStringLiteral("A file named “%1” already exists in “%2”.")
                                 .arg(info.fileName(), info.absolutePath()));
    if (info.isDir())
        return Error::lumora(QStringLiteral("“%1” is a folder, not a movie file.").arg(path));
    return std::unique_ptr<MovieWriter>(std::make_unique<FfmpegMovieWriter>(path, type, m_markers, m_chooser));
}
