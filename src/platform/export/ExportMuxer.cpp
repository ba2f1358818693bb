#include "platform/export/ExportMuxer.h"

#include <QFile>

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

std::optional<Error> ExportMuxer::open() {
    AVFormatContext* raw = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    const int code = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.constData());
    if (code < 0 || !raw)
        return Error::lumora(QStringLiteral("The MP4 writer is not available: %1").arg(errorText(code)));
    m_output.reset(raw);
    return std::nullopt;
}

AVStream* ExportMuxer::addStream() {
    return avformat_new_stream(m_output.get(), nullptr);
}

bool ExportMuxer::wantsGlobalHeader() const {
    return m_output->oformat->flags & AVFMT_GLOBALHEADER;
}

std::optional<Error> ExportMuxer::writeHeader(std::optional<int64_t> packets) {
    const QByteArray path = QFile::encodeName(m_path);
    if (int code = avio_open(&m_output->pb, path.constData(), AVIO_FLAG_WRITE); code < 0)
        return writeError(code);
    AVDictionary* options = nullptr;
    if (packets)
        av_dict_set_int(&options, "moov_size",
                        kIndexBytesFixed + kIndexBytesPerPacket * std::max<int64_t>(0, *packets), 0);
    else
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int code = avformat_write_header(m_output.get(), &options);
    av_dict_free(&options);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}

std::optional<Error> ExportMuxer::write(AVPacket* packet) {
    std::lock_guard lock(m_mutex);
    const int code = av_interleaved_write_frame(m_output.get(), packet);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}

std::optional<Error> ExportMuxer::finish() {
    int code = av_write_trailer(m_output.get());
    if (code < 0)
        return writeError(code);
    code = avio_closep(&m_output->pb);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}
