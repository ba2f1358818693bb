/*
 * Gives typed access to the user's settings on top of a JSON key-value store. Getters check the
 * kind of the stored value and answer with a default, or with nothing, when it is missing or does
 * not fit. Both getters and setters go through activeStore(), which prefers the store made by
 * useStoreFile() and otherwise creates the per-user one on first use. Setters do not notify
 * anyone: observers hear of a change when postPrefsChanged() is called.
 */
#include "Prefs.h"

#include "settings/PrefsNotifier.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonValue>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

QString defaultStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Lumora/settings.json");
}

// Kept outside the stores, so a store created later, by store() or useStoreFile(), starts with the
// handler already set.
std::function<void(const QString&)>& problemHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

SettingsStore& store() {
    static std::unique_ptr<SettingsStore> instance;
    if (!instance) {
        instance = std::make_unique<SettingsStore>(defaultStorePath());
        instance->setProblemHandler(problemHandler());
    }
    return *instance;
}
std::unique_ptr<SettingsStore>& storeOverride() {
    static std::unique_ptr<SettingsStore> instance;
    return instance;
}
SettingsStore& activeStore() { return storeOverride() ? *storeOverride() : store(); }

// Only a JSON boolean counts: a stored 1 or "true" gives the fallback.
bool readBool(const char* key, bool fallback) {
    const QJsonValue v = activeStore().value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// A whole number, or nothing for a missing key, another kind or a fraction.
std::optional<long long> readInteger(const char* key) {
    const QJsonValue v = activeStore().value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The limit lies just below 2^53 (about 9.007e15), up to which a double holds every whole
    // number exactly, so the cast below neither overflows nor rounds. 3.0 passes, 3.5 and 1e16 do
    // not.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return static_cast<long long>(d);
}

std::optional<QString> readText(const char* key) {
    const QJsonValue v = activeStore().value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// An empty optional removes the key, so the next readText() gives nothing again. An empty string
// is stored and read back as a value.
void writeText(const char* key, const std::optional<QString>& value) {
    if (value)
        activeStore().setValue(QLatin1String(key), *value);
    else
        activeStore().remove(QLatin1String(key));
}

} // namespace

namespace Prefs {

bool cameraOn() { return readBool("cameraOn", true); }
void setCameraOn(bool on) { activeStore().setValue(QStringLiteral("cameraOn"), on); }
std::optional<QString> cameraID() { return readText("cameraID"); }
void setCameraID(const std::optional<QString>& id) { writeText("cameraID", id); }
bool micOn() { return readBool("micOn", true); }
void setMicOn(bool on) { activeStore().setValue(QStringLiteral("micOn"), on); }
std::optional<QString> micID() { return readText("micID"); }
void setMicID(const std::optional<QString>& id) { writeText("micID", id); }
bool systemAudio() { return readBool("systemAudio", false); }
void setSystemAudio(bool on) { activeStore().setValue(QStringLiteral("systemAudio"), on); }
// The index is not checked against a range here: 1 stands in only for a missing or non-integer
// value, so a stored 99 comes back as 99.
long long quality() { return readInteger("quality").value_or(1); }
void setQuality(long long index) { activeStore().setValue(QStringLiteral("quality"), static_cast<double>(index)); }
bool countdown() { return readBool("countdown", true); }
void setCountdown(bool on) { activeStore().setValue(QStringLiteral("countdown"), on); }
bool showCursorClicks() { return readBool("showClicks", true); }
void setShowCursorClicks(bool on) { activeStore().setValue(QStringLiteral("showClicks"), on); }

BubbleShape bubbleShape() {
    const std::optional<long long> raw = readInteger("bubbleShape");
    // Two fallbacks: a missing key becomes raw value 0, which is circle, and a number outside the
    // enum, such as 7, gives nothing from fromRawValue and ends as circle too.
    return BubbleShapes::fromRawValue(raw.value_or(0)).value_or(BubbleShape::circle);
}
void setBubbleShape(BubbleShape shape) {
    activeStore().setValue(QStringLiteral("bubbleShape"), BubbleShapes::rawValue(shape));
}
long long bubbleSize() { return readInteger("bubbleSize").value_or(1); }
void setBubbleSize(long long index) {
    activeStore().setValue(QStringLiteral("bubbleSize"), static_cast<double>(index));
}

std::optional<uint32_t> displayID() {
    // The conversion below keeps the low 32 bits: a stored -1 reads as 4294967295, and 4294967297
    // reads as 1.
    const std::optional<long long> raw = readInteger("displayID");
    if (!raw)
        return std::nullopt;
    // Read as an unsigned 32-bit value, the way the number was written.
    return static_cast<uint32_t>(static_cast<unsigned long long>(*raw));
}
void setDisplayID(const std::optional<uint32_t>& id) {
    // Every 32-bit value fits a double exactly, so the number survives the trip through JSON
    // unchanged.
    if (id)
        activeStore().setValue(QStringLiteral("displayID"), static_cast<double>(*id));
    else
        activeStore().remove(QStringLiteral("displayID"));
}

bool onboarded() { return readBool("onboarded", false); }
void setOnboarded(bool done) { activeStore().setValue(QStringLiteral("onboarded"), done); }

QString recordingsFolder() {
    QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (movies.isEmpty())
        movies = QDir::homePath() + QStringLiteral("/Videos");
    const QString folder = QDir(movies).filePath(QStringLiteral("Lumora"));
    QDir().mkpath(folder);
    return folder;
}

PrefsNotifier* notifier() {
    static PrefsNotifier instance;
    return &instance;
}

void postPrefsChanged() {
    PrefsNotifier* n = notifier();
    QCoreApplication* app = QCoreApplication::instance();
    // A caller on another thread returns before the observers have run. Without an application
    // object there is no thread to compare with, so the signal is emitted directly.
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(n, &PrefsNotifier::prefsChanged, Qt::QueuedConnection);
    else
        emit n->prefsChanged(); // observers have re-read their controls when this returns
}

QString storePath() { return activeStore().path(); }

// Replaces an earlier override and drops its values held in memory, so no reference to that store
// may be kept across this call. The new file is first read when a value is asked for.
void useStoreFile(const QString& path) {
    storeOverride() = std::make_unique<SettingsStore>(path);
    storeOverride()->setProblemHandler(problemHandler());
}

// Stored in the shared slot first, for stores made later, then given to the active one. That store
// may call the handler before this returns, if it already has a problem waiting.
void setProblemHandler(std::function<void(const QString& message)> handler) {
    problemHandler() = std::move(handler);
    activeStore().setProblemHandler(problemHandler());
}

} // namespace Prefs
