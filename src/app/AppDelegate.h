#pragma once

#include "app/AppEnvironment.h"
#include "app/ControllerPhase.h"
#include "windows/overlays/RecordingBarDelegate.h"
#include "windows/panel/HomeWindowDelegate.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

// Owns every window and the recorder, and runs the life of a recording: begin (permission,
// countdown), start, refresh, pause and resume, stop and review, restart, discard, the camera
// toggle; plus the launch, the menus and the quit path. Main thread only.
class AppDelegate final : public QObject, public HomeWindowDelegate, public RecordingBarDelegate {
    Q_OBJECT
public:
    explicit AppDelegate(std::shared_ptr<AppEnvironment> environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Starting Lumora again while it runs.
    void applicationShouldHandleReopen();
    // Every quit request (menu, signal, session end). While a recording runs the take is finished
    // first; the event loop ends once it is safe.
    void requestQuit();

    void toggleRecording();
    void showHome();
    void openFolder();
    void showPermissions();
    void bubbleShapeItem(int tag);
    void bubbleSizeItem(int tag);
    std::vector<MenuEntry> statusMenu();
    std::vector<MenuEntry> bubbleMenu();
    std::vector<MenuDescription> mainMenu();

    // HomeWindowDelegate
    void homeStartRecording() override;
    void homeCameraChanged() override;
    void homeBubbleChanged() override;
    void homeOpenPermissions() override;

    // RecordingBarDelegate
    void barStop() override;
    void barPauseResume() override;
    void barRestart() override;
    void barDiscard() override;
    void barToggleCamera() override;

    // The recording file for a start at the given time: "Lumora yyyy-MM-dd 'at' HH.mm.ss.mov" in
    // the folder, with " 2", " 3"... before the extension when that name is taken.
    static QString recordingFile(const QString& folder, const QDateTime& startTime);

    // For tests and the status item.
    bool isBusy() const { return ::isBusy(m_phase); }
    ControllerPhase phase() const { return m_phase; }
    bool hasBar() const { return m_bar != nullptr; }
    bool hasCountdown() const { return m_countdown != nullptr; }
    bool hasClickOverlay() const { return m_clicks != nullptr; }
    bool isTicking() const { return m_tick.isActive(); }
    size_t reviewCount() const { return m_reviews.size(); }
    const StatusItemLook& statusLook() const { return m_statusLook; }
    RecordingEngine& recorder() { return *m_recorder; }

private:
    HotKeyTexts hotKeyTexts() const;
    // Menu, panel and bar name the hot keys that are bound now.
    void hotKeysChanged();
    void beginCountdown();
    // Begin once screen recording may start on the screen: hide the panel, count down, start.
    void beginOn(QScreen* screen);
    // Begin on a screen that needs the desktop's consent first: the dialog comes before the countdown.
    void askConsentThenBegin(QScreen* screen);
    // Has the recorder open the file, the encoders and the capture for the take on the screen.
    void prepareTake(QScreen* screen);
    void preparationFailed(const Error& error);
    void explainStartFailure(const Error& error);
    // At a start with room for little on the disk: about how long fits.
    void tellLittleRoom(double seconds);
    void countdownCancelled();
    // The countdown is over (or there is none): the take starts from this moment.
    void countdownEnded(QScreen* screen);
    // Throws a prepared take away; a quit waiting for it goes on once it is gone.
    void releasePreparedTake();
    // Records with what is there: the default input for a saved microphone that is gone, no
    // sound at all without a sound server. Each change is told once per run, without waiting.
    void chooseSoundInputs(RecordingOptions& options);
    void tellOnce(bool& told, const QString& title, const QString& message);
    // True, with the user told, when a finished take is no longer on disk.
    bool reportLostTake(const QString& file);
    void tellLost(const QString& file);
    // What became of a stopped take and where it is: its review, or an alert that says why not;
    // `cause` is what stopped it unexpectedly.
    void tellTake(const TakeOutcome& take, const std::optional<Error>& cause);
    // Has a take left unfinished for lack of room finished once there is room, then reviewed;
    // false where that waits for the next launch.
    bool finishWhenThereIsRoom(const QString& take);
    // A take thrown away that could not go to the trash: where it still is.
    void tellNotTrashed(const TakeOutcome& take);
    void refreshTick();
    void cleanupRecordingUI();
    void recordingFailed(const Error& error);
    void openReview(const QString& file);
    void recoverInterruptedTakes();
    void tellRecovery(const TakeRecoveryReport& report);
    void setStatusLook(const StatusItemLook& look);
    // Moves to the phase after the step; false, changing nothing, when the step is ignored now.
    bool advance(ControllerStep step);
    // Stops the running take for the quit, then ends the process.
    void stopForQuit();
    // Cancels a start that keeps a quit waiting too long.
    void giveUpStartForQuit();
    // The quit's end, once no take can be lost: logs where the take went and ends the process.
    void quitWithTake(const std::optional<QString>& file);
    void throwTakeAway(bool beginAgain);
    // One system log line when the take that just stopped lost samples.
    void logDrops();
    // A call of the method that does nothing once the controller is gone.
    std::function<void()> weakly(void (AppDelegate::*method)());

    std::shared_ptr<AppEnvironment> m_env;
    std::unique_ptr<BubbleHandle> m_bubble;
    std::unique_ptr<RecordingEngine> m_recorder;
    std::unique_ptr<PanelHandle> m_home;
    std::unique_ptr<BarHandle> m_bar;
    std::unique_ptr<CountdownHandle> m_countdown;
    std::unique_ptr<ClickOverlayHandle> m_clicks;
    std::unique_ptr<PermissionsHandle> m_permissions;
    std::vector<std::unique_ptr<ReviewHandle>> m_reviews;
    std::unique_ptr<StatusItemHandle> m_statusItem;
    std::unique_ptr<TakeRecovery> m_recovery;
    // From the consent's dialog or the take's begin (where takes show Lumora's windows) until
    // the take's windows go.
    std::unique_ptr<WindowsAside> m_aside;
    StatusItemLook m_statusLook;
    QTimer m_tick;
    ControllerPhase m_phase = ControllerPhase::Idle;
    // Bumped by every take begun: a late answer about an earlier take is ignored.
    uint64_t m_takeSerial = 0;
    // The capture or the writer gave up while the start awaited the recorder.
    std::optional<Error> m_failedWhileStarting;
    bool m_toldNoSoundServer = false;
    bool m_toldMissingMicrophone = false;
};
