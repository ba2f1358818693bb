#include "app/ControllerPhase.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using Phase = ControllerPhase;
using Step = ControllerStep;

const Phase kPhases[] = {Phase::Idle,       Phase::Consenting,  Phase::CountingDown,
                         Phase::Starting,   Phase::Recording,   Phase::Stopping,
                         Phase::Discarding, Phase::QuitWaiting, Phase::Quitting};
const Step kSteps[] = {
    Step::AskConsent,    Step::Begin,          Step::ConsentRefused, Step::CountdownCancelled,
    Step::PrepareFailed, Step::CountdownEnded, Step::Started,        Step::StartFailed,
    Step::Stop,          Step::Discard,        Step::Ended,          Step::Quit};

// Every step that does something, and what it leads to. Any pair missing here is ignored: a
// second stop, a start while busy, a request once the process is ending.
const std::map<std::pair<Phase, Step>, Phase> kTransitions = {
    {{Phase::Idle, Step::AskConsent}, Phase::Consenting},
    {{Phase::Idle, Step::Begin}, Phase::CountingDown},
    {{Phase::Idle, Step::Quit}, Phase::Quitting},

    {{Phase::Consenting, Step::Begin}, Phase::CountingDown},
    {{Phase::Consenting, Step::ConsentRefused}, Phase::Idle},
    {{Phase::Consenting, Step::Quit}, Phase::Quitting},

    // The recorder prepares while the countdown shows: a cancel or a quit releases that first.
    {{Phase::CountingDown, Step::CountdownEnded}, Phase::Starting},
    {{Phase::CountingDown, Step::CountdownCancelled}, Phase::Discarding},
    {{Phase::CountingDown, Step::PrepareFailed}, Phase::Discarding},
    {{Phase::CountingDown, Step::Quit}, Phase::QuitWaiting},

    {{Phase::Starting, Step::Started}, Phase::Recording},
    {{Phase::Starting, Step::StartFailed}, Phase::Idle},
    {{Phase::Starting, Step::Quit}, Phase::QuitWaiting},

    {{Phase::Recording, Step::Stop}, Phase::Stopping},
    {{Phase::Recording, Step::Discard}, Phase::Discarding},
    {{Phase::Recording, Step::Quit}, Phase::Quitting},

    {{Phase::Stopping, Step::Ended}, Phase::Idle},
    {{Phase::Stopping, Step::Quit}, Phase::QuitWaiting},
    {{Phase::Discarding, Step::Ended}, Phase::Idle},
    {{Phase::Discarding, Step::Quit}, Phase::QuitWaiting},

    {{Phase::QuitWaiting, Step::Started}, Phase::Quitting},
    {{Phase::QuitWaiting, Step::StartFailed}, Phase::Quitting},
    {{Phase::QuitWaiting, Step::Ended}, Phase::Quitting},

    {{Phase::Quitting, Step::Ended}, Phase::Quitting},
};

TEST(ControllerPhase, EveryPhaseAndStepLeadsWhereTheTableSaysOrIsIgnored) {
    for (Phase phase : kPhases) {
        for (Step step : kSteps) {
            SCOPED_TRACE(std::string(phaseName(phase)) + " + " + stepName(step));
            const auto it = kTransitions.find({phase, step});
            const std::optional<Phase> next = nextPhase(phase, step);
            if (it == kTransitions.end())
                EXPECT_FALSE(next) << "goes to " << phaseName(*next);
            else
                EXPECT_EQ(next, it->second) << "goes to " << (next ? phaseName(*next) : "nothing");
        }
    }
}

TEST(ControllerPhase, OnlyIdleAndRecordingTakeNewRequests) {
    for (Phase phase : kPhases)
        EXPECT_EQ(isBusy(phase), phase != Phase::Idle && phase != Phase::Recording) << phaseName(phase);
}

// A quit never ends the process while a take may still be lost: from every phase, quitting and
// then answering whatever the recorder still owes ends in Quitting, and passes through a stop
// of the recording when one runs.
TEST(ControllerPhase, AQuitFromAnyPhaseEndsQuittingOnceTheRecorderHasAnswered) {
    const struct {
        Phase from;
        std::vector<Step> answers; // what the recorder still says after the quit
    } cases[] = {
        {Phase::Idle, {}},
        {Phase::Consenting, {}},
        {Phase::CountingDown, {Step::Ended}},
        {Phase::Starting, {Step::Started, Step::Ended}},
        {Phase::Starting, {Step::StartFailed}},
        {Phase::Recording, {Step::Ended}},
        {Phase::Stopping, {Step::Ended}},
        {Phase::Discarding, {Step::Ended}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(phaseName(c.from));
        std::optional<Phase> phase = nextPhase(c.from, Step::Quit);
        ASSERT_TRUE(phase);
        for (Step answer : c.answers) {
            EXPECT_FALSE(nextPhase(*phase, Step::Begin)) << "no new recording while quitting";
            phase = nextPhase(*phase, answer);
            ASSERT_TRUE(phase) << stepName(answer);
        }
        EXPECT_EQ(*phase, Phase::Quitting);
    }
}

} // namespace
