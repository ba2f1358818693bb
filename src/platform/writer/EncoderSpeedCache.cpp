#include "platform/writer/EncoderSpeedCache.h"

#include "platform/writer/VideoEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <thread>

namespace {

// A cache file is small; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 256 * 1024;

QJsonObject readObject(const QString& file) {
    QFile in(file);
    if (in.size() > kMaxFileBytes || !in.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(in.readAll()).object();
}

} // namespace

EncoderSpeedCache::EncoderSpeedCache(QString file)
    : m_file(std::move(file)) {}

QString EncoderSpeedCache::defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Lumora/encoder-speed.json");
}

QString EncoderSpeedCache::machine() {
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(QSysInfo::machineUniqueId()), QSysInfo::currentCpuArchitecture())
        .arg(std::thread::hardware_concurrency());
}

QString EncoderSpeedCache::keyOf(const VideoEncoderSettings& s) const {
    return QStringLiteral("%1 %2 %3x%4@%5")
        .arg(QString::fromStdString(softwareEncoder(s.codec).name),
             QString::fromLatin1(VideoEncoder::softwarePreset(s)))
        .arg(s.width)
        .arg(s.height)
        .arg(s.expectedSourceFrameRate);
}

std::optional<double> EncoderSpeedCache::lookup(const VideoEncoderSettings& settings) const {
    const QJsonObject root = readObject(m_file);
    if (root.value(QStringLiteral("machine")).toString() != machine())
        return std::nullopt;
    const QJsonValue value = root.value(QStringLiteral("framesPerSecond")).toObject().value(keyOf(settings));
    if (!value.isDouble() || !(value.toDouble() > 0))
        return std::nullopt;
    return value.toDouble();
}

void EncoderSpeedCache::store(const VideoEncoderSettings& settings, double framesPerSecond) {
    QJsonObject root = readObject(m_file);
    QJsonObject speeds;
    // Another machine's figures are of no use here.
    if (root.value(QStringLiteral("machine")).toString() == machine())
        speeds = root.value(QStringLiteral("framesPerSecond")).toObject();
    speeds.insert(keyOf(settings), framesPerSecond);
    root = QJsonObject{{QStringLiteral("machine"), machine()}, {QStringLiteral("framesPerSecond"), speeds}};
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile out(m_file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(root).toJson());
        out.commit();
    }
}
