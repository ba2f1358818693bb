#pragma once

#include <QObject>

// Carries the settings-changed notification ("LumoraPrefsChanged") to its observers on the
// main thread. There is one per process: Prefs::notifier().
class PrefsNotifier final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void prefsChanged();
};
