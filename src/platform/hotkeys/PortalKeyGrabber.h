#pragma once

#include "platform/hotkeys/KeyGrabber.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>

class QDBusMessage;
class QDBusPendingCallWatcher;

// Global hot keys through the desktop's org.freedesktop.portal.GlobalShortcuts: one session,
// the registered combinations bound in it as preferred triggers, presses delivered by the
// portal's Activated signal. Every step is asynchronous; the desktop may ask the user, bind
// other keys than preferred or none. A portal that is missing or refuses, or a bus connection
// that drops, leaves the shortcuts unbound and no error: the command-line remote still works.
// Main thread only.
class PortalKeyGrabber final : public QObject, public KeyGrabber {
    Q_OBJECT
public:
    // How the desktop lists a registered id.
    struct Shortcut {
        QString id;          // stable across runs, so a binding the user made is kept
        QString description; // shown in the desktop's settings
    };

    enum class State {
        Idle,            // nothing registered yet
        CreatingSession, // waiting for the session
        Binding,         // waiting for the desktop (maybe for the user) to bind
        Bound,           // the portal answered; trigger() tells what is bound
        Unavailable,     // no portal, one without global shortcuts, or the bus connection dropped
        Failed           // the portal refused, the user declined, or the session closed
    };

    // `names` maps registry ids to how the desktop lists them; other ids get a generic name.
    PortalKeyGrabber(QDBusConnection bus, std::map<std::uint32_t, Shortcut> names, QObject* parent = nullptr);
    ~PortalKeyGrabber() override;

    void installPressHandler(PressHandler handler) override;
    // Always answers an empty grab: the portal's verdict comes later, through trigger().
    std::optional<KeyGrab> grab(std::uint32_t id, QKeyCombination keys) override;
    std::optional<QString> trigger(std::uint32_t id) const override;
    void installBindingsChangedHandler(std::function<void()> handler) override;

    State state() const { return m_state; }
    // Why the state is Unavailable or Failed, for the log.
    const QString& failure() const { return m_failure; }

private slots:
    // Qt DBus delivers remote signals only to slots named by their signature.
    void requestAnswered(const QDBusMessage& message);
    void shortcutActivated(const QDBusMessage& message);
    void shortcutsChanged(const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);
    void busDisconnected();

private:
    struct Registration {
        Shortcut shortcut;
        std::optional<QString> preferredTrigger;
    };

    void createSession();
    void bindShortcuts();
    // Sends a portal call that answers through a Request object, whose Response goes to
    // requestAnswered.
    void callWithRequest(const QString& method, QList<QVariant> arguments, const QString& token);
    void listenForRequest(const QString& path);
    void stopListeningForRequest();
    // `request` is the path listened on when the call went out.
    void callFinished(QDBusPendingCallWatcher* watcher, const QString& request);
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    enum class Listing { Complete, Changes };
    void takeTriggers(const QVariant& shortcuts, Listing listing);
    void fail(State state, const QString& reason);
    void notifyBindingsChanged();
    QString nextToken();

    QDBusConnection m_bus;
    std::map<std::uint32_t, Shortcut> m_names;
    std::map<std::uint32_t, Registration> m_registrations;
    std::map<std::uint32_t, QString> m_triggers;
    PressHandler m_onPress;
    std::function<void()> m_onBindingsChanged;
    State m_state = State::Idle;
    QString m_failure;
    QString m_session;
    QString m_requestPath; // the Request whose Response is awaited; empty when none is
    bool m_rebind = false; // registrations came in while a bind was under way
    unsigned m_tokens = 0;
};
