#pragma once

#include <optional>

// Where the controller is in the life of a recording. One value instead of separate flags, so
// that "busy", "a recorder operation is outstanding" and "a quit is waiting" cannot disagree.
enum class ControllerPhase {
    Idle,         // nothing runs: a recording may begin
    Consenting,   // the desktop's screen-share dialog shows; nothing asked of the recorder yet
    CountingDown, // the recorder prepares the take while the countdown shows (or at once without one)
    Starting,     // a start awaits the recorder
    Recording,    // the recorder runs (recording or paused)
    Stopping,     // a stop awaits the recorder; the take is being finished
    Discarding,   // a cancel awaits the recorder; the take is being thrown away
    QuitWaiting,  // a quit came during a start, stop or cancel; it is carried out when that ends
    Quitting,     // the process is ending, after the take was finished if one ran
};

// What happens to the controller: the user's requests and the recorder's answers.
enum class ControllerStep {
    AskConsent, // a recording was asked for on a screen that needs the desktop's consent first
    Begin,      // prepare a recording and count down (after the consent, when one was asked)
    ConsentRefused,
    CountdownCancelled, // the prepared take is released
    PrepareFailed,      // the preparation failed or its capture ended: what it made is released
    CountdownEnded, // also right after Begin when no countdown is shown
    Started,
    StartFailed,
    Stop,    // by the user or because the recording stopped by itself
    Discard, // restart or discard: the take is thrown away
    Ended,   // the recorder finished a stop or a cancel
    Quit,
};

// The phase after the step, or nothing when the step does not apply in that phase and is
// ignored (a second stop, a start while busy, anything but the recorder's answer once quitting).
std::optional<ControllerPhase> nextPhase(ControllerPhase phase, ControllerStep step);

// A phase in which the controller takes no new recording request.
bool isBusy(ControllerPhase phase);

const char* phaseName(ControllerPhase phase);
const char* stepName(ControllerStep step);
