/*
 * Reads and rebuilds avcC records and turns start-code streams into length-prefixed units.
 * parseRecord() walks the bytes once with an offset that readSets() moves forward, and
 * writeRecord() puts the fields back in the same order. splitAnnexB() cuts the stream for
 * lengthPrefixedWithoutParameterSets(), which drops the parameter sets and prefixes the rest. The
 * functions share no state.
 */
#include "platform/export/H264ParameterSets.h"

namespace h264 {

namespace {

// Goes through unsigned char because plain char may be signed: 0xe1 would then widen to -31.
int byteAt(const QByteArray& data, qsizetype i) {
    return static_cast<unsigned char>(data[i]);
}

bool readSets(const QByteArray& data, qsizetype& at, int count, QList<QByteArray>& out) {
    for (int i = 0; i < count; ++i) {
        if (at + 2 > data.size())
            return false;
        // Big-endian: the bytes 0x01 0x02 give 258.
        qsizetype length = (byteAt(data, at) << 8) | byteAt(data, at + 1);
        at += 2;
        if (at + length > data.size())
            return false;
        out.append(data.mid(at, length));
        at += length;
    }
    return true;
}

void writeSets(QByteArray& out, const QList<QByteArray>& sets) {
    for (const QByteArray& set : sets) {
        out.append(char(set.size() >> 8));
        out.append(char(set.size() & 0xff));
        out.append(set);
    }
}

void appendLength(QByteArray& out, qsizetype length) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
}

} // namespace

std::optional<ParameterSetRecord> parseRecord(const QByteArray& avcC) {
    if (avcC.size() < 7 || byteAt(avcC, 0) != 1)
        return std::nullopt;
    ParameterSetRecord record;
    record.header = avcC.left(5);
    // The low two bits hold the length size minus one, so 0xff gives 4.
    record.lengthSize = (byteAt(avcC, 4) & 0x3) + 1;
    qsizetype at = 6;
    // The PPS count has to follow the SPS list, so a record that ends here is rejected.
    if (!readSets(avcC, at, byteAt(avcC, 5) & 0x1f, record.sps) || at >= avcC.size())
        return std::nullopt;
    int ppsCount = byteAt(avcC, at++);
    if (!readSets(avcC, at, ppsCount, record.pps))
        return std::nullopt;
    record.extension = avcC.mid(at);
    return record;
}

QByteArray writeRecord(const ParameterSetRecord& record) {
    QByteArray out = record.header;
    // The upper three bits are reserved and set: one SPS gives 0xe1.
    out.append(char(0xe0 | (record.sps.size() & 0x1f)));
    writeSets(out, record.sps);
    out.append(char(record.pps.size() & 0xff));
    writeSets(out, record.pps);
    out.append(record.extension);
    return out;
}

QList<QByteArray> splitAnnexB(const QByteArray& stream) {
    QList<QByteArray> units;
    qsizetype start = -1;
    qsizetype i = 0;
    auto close = [&](qsizetype end) {
        if (start < 0)
            return;
        while (end > start && stream[end - 1] == 0) // zero bytes belong to the next start code
            --end;
        if (end > start)
            units.append(stream.mid(start, end - start));
    };
    while (i + 2 < stream.size()) {
        // A four-byte start code matches at its second zero, and close() trims the first one off
        // the unit before. 00 00 00 01 67 AA 00 00 01 68 gives the units 67 AA and 68.
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0) {
        qsizetype end = stream.size();
        if (end > start)
            units.append(stream.mid(start, end - start));
    }
    return units;
}

QByteArray lengthPrefixedWithoutParameterSets(const QByteArray& annexB) {
    QByteArray out;
    for (const QByteArray& unit : splitAnnexB(annexB)) {
        if (unitType(unit) == kSps || unitType(unit) == kPps)
            continue;
        appendLength(out, unit.size());
        out.append(unit);
    }
    return out;
}

} // namespace h264
