#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// The parameter-set record at the head of an MP4 H.264 track ("avcC"), and the conversion of an
// encoder's start-code stream into the length-prefixed units that track holds.
namespace h264 {

struct ParameterSetRecord {
    QByteArray header;     // version, profile, compatibility, level, length size
    QList<QByteArray> sps; // sequence parameter sets, without lengths
    QList<QByteArray> pps; // picture parameter sets
    QByteArray extension;  // what follows the PPS for the High profiles
    int lengthSize = 4;
};

std::optional<ParameterSetRecord> parseRecord(const QByteArray& avcC);
QByteArray writeRecord(const ParameterSetRecord& record);

// Splits a start-code stream into its units, each without its start code.
QList<QByteArray> splitAnnexB(const QByteArray& stream);
inline int unitType(const QByteArray& unit) {
    return unit.isEmpty() ? -1 : (unit[0] & 0x1f);
}
constexpr int kSps = 7;
constexpr int kPps = 8;

// The units of one access unit with 4-byte big-endian lengths, parameter sets left out (they
// belong to the record).
QByteArray lengthPrefixedWithoutParameterSets(const QByteArray& annexB);

} // namespace h264
