#include "platform/windowing/Edid.h"

namespace {

constexpr int kBlockSize = 128;
constexpr int kFirstDescriptor = 54;
constexpr int kDescriptorSize = 18;
constexpr int kDescriptors = 4;
constexpr unsigned char kMonitorNameTag = 0xfc;
const QByteArray kHeader = QByteArray::fromHex("00ffffffffffff00");

} // namespace

QString edidMonitorName(const QByteArray& edid) {
    if (edid.size() < kBlockSize || !edid.startsWith(kHeader))
        return {};
    for (int i = 0; i < kDescriptors; ++i) {
        const QByteArray d = edid.mid(kFirstDescriptor + i * kDescriptorSize, kDescriptorSize);
        // A display descriptor starts with a zero pixel clock; byte 3 is its tag.
        if (d[0] != 0 || d[1] != 0 || static_cast<unsigned char>(d[3]) != kMonitorNameTag)
            continue;
        QByteArray text = d.mid(5); // up to 13 characters, ended by a line feed, padded with spaces
        if (const int end = text.indexOf('\n'); end >= 0)
            text.truncate(end);
        return QString::fromLatin1(text).trimmed();
    }
    return {};
}
