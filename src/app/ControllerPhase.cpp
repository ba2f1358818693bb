#include "app/ControllerPhase.h"

using Phase = ControllerPhase;
using Step = ControllerStep;

std::optional<Phase> nextPhase(Phase phase, Step step) {
    switch (phase) {
    case Phase::Idle:
        if (step == Step::AskConsent)
            return Phase::Consenting;
        if (step == Step::Begin)
            return Phase::CountingDown;
        if (step == Step::Quit)
            return Phase::Quitting;
        break;
    case Phase::Consenting:
        if (step == Step::Begin)
            return Phase::CountingDown;
        if (step == Step::ConsentRefused)
            return Phase::Idle;
        if (step == Step::Quit)
            return Phase::Quitting; // nothing asked of the recorder yet: nothing to lose
        break;
    case Phase::CountingDown:
        if (step == Step::CountdownEnded)
            return Phase::Starting;
        if (step == Step::CountdownCancelled)
            return Phase::Discarding;
        if (step == Step::PrepareFailed)
            return Phase::Discarding; // the capture may have ended after its take was prepared
        if (step == Step::Quit)
            return Phase::QuitWaiting; // the prepared take is released first
        break;
    case Phase::Starting:
        if (step == Step::Started)
            return Phase::Recording;
        if (step == Step::StartFailed)
            return Phase::Idle;
        if (step == Step::Quit)
            return Phase::QuitWaiting; // the start may still end with a take to save
        break;
    case Phase::Recording:
        if (step == Step::Stop)
            return Phase::Stopping;
        if (step == Step::Discard)
            return Phase::Discarding;
        if (step == Step::Quit)
            return Phase::Quitting; // after the take is finished
        break;
    case Phase::Stopping:
    case Phase::Discarding:
        if (step == Step::Ended)
            return Phase::Idle;
        if (step == Step::Quit)
            return Phase::QuitWaiting;
        break;
    case Phase::QuitWaiting:
        // Whatever the operation ended with, the quit goes on: a running take is stopped and
        // saved first (Started), otherwise the process ends.
        if (step == Step::Started || step == Step::StartFailed || step == Step::Ended)
            return Phase::Quitting;
        break;
    case Phase::Quitting:
        if (step == Step::Ended)
            return Phase::Quitting; // the quit's own stop came back
        break;
    }
    return std::nullopt;
}

// Defined by exclusion, so a phase added later counts as busy by default. False is no promise that
// Begin is accepted: Recording also gives false.
bool isBusy(Phase phase) {
    return phase != Phase::Idle && phase != Phase::Recording;
}

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::Idle:
        return "Idle";
    case Phase::Consenting:
        return "Consenting";
    case Phase::CountingDown:
        return "CountingDown";
    case Phase::Starting:
        return "Starting";
    case Phase::Recording:
        return "Recording";
    case Phase::Stopping:
        return "Stopping";
    case Phase::Discarding:
        return "Discarding";
    case Phase::QuitWaiting:
        return "QuitWaiting";
    case Phase::Quitting:
        return "Quitting";
    }
    // Reached only by a value outside the enumerators, such as one from a cast.
    return "?";
}

const char* stepName(Step step) {
    switch (step) {
    case Step::AskConsent:
        return "AskConsent";
    case Step::Begin:
        return "Begin";
    case Step::ConsentRefused:
        return "ConsentRefused";
    case Step::CountdownCancelled:
        return "CountdownCancelled";
    case Step::PrepareFailed:
        return "PrepareFailed";
    case Step::CountdownEnded:
        return "CountdownEnded";
    case Step::Started:
        return "Started";
    case Step::StartFailed:
        return "StartFailed";
    case Step::Stop:
        return "Stop";
    case Step::Discard:
        return "Discard";
    case Step::Ended:
        return "Ended";
    case Step::Quit:
        return "Quit";
    }
    return "?";
}
