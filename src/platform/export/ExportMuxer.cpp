#include "platform/export/ExportMuxer.h"

#include "platform/ffmpeg/FfmpegError.h"

#include <algorithm>

using namespace ffmpeg;

namespace {

// Room the MP4 index takes per packet at most (size, chunk offset and chunk run, time and
// composition offset, key-frame mark: 45 bytes when every packet is a chunk of its own), and
// for the boxes that do not grow with the packets.
constexpr int64_t kIndexBytesPerPacket = 48;
constexpr int64_t kIndexBytesFixed = 64 * 1024;

} // namespace

ExportMuxer::ExportMuxer(QString path, QString destination)
    : m_path(std::move(path))
    , m_destination(std::move(destination)) {}

Error ExportMuxer::writeError(int code) const {
    return Error::lumora(
        QStringLiteral("Could not write \u201C%1\u201D: %2").arg(m_destination, errorText(code)));
}

std::optional<Error> ExportMuxer::prepare() {
    const int code = m_muxer.prepare("mp4", m_path);
    if (code < 0)
        return Error::lumora(QStringLiteral("The MP4 writer is not available: %1").arg(errorText(code)));
    return std::nullopt;
}

AVStream* ExportMuxer::addStream(const AVCodecContext& encoder) {
    return m_muxer.addStream(encoder);
}

AVStream* ExportMuxer::addCopiedStream(const AVStream& source) {
    return m_muxer.addCopiedStream(source);
}

std::optional<Error> ExportMuxer::writeHeader(std::optional<int64_t> packets) {
    const QByteArray room =
        packets ? QByteArray::number(kIndexBytesFixed + kIndexBytesPerPacket * std::max<int64_t>(0, *packets))
                : QByteArray();
    const Muxer::Options options = packets ? Muxer::Options{{"moov_size", room.constData()}}
                                           : Muxer::Options{{"movflags", "+faststart"}};
    const int code = m_muxer.openFile(m_path, options);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}

std::optional<Error> ExportMuxer::write(AVPacket* packet) {
    std::lock_guard lock(m_mutex);
    const int code = m_muxer.write(*packet, Muxer::Interleave::ByTime);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}

std::optional<Error> ExportMuxer::finish() {
    int code = m_muxer.finish();
    if (code < 0)
        return writeError(code);
    code = m_muxer.close(false);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}
