// Takes through the real desktop portal and PipeWire, inside scripts/wayland-session (headless
// mutter, the GNOME portal, the session's agent answering the sharing dialog).

#include "PortalTakeFixture.h"

namespace {

TEST_F(PortalTake, RecordsTheMovingDesktopStartsAgainFromTheTokenAndKeepsATakeTheDesktopEnded) {
    Recorder recorder(services);
    RecordingOptions options;
    options.displayID = 1;
    options.quality = 0;
    ASSERT_NO_FATAL_FAILURE(recordMovingTake(recorder, options, dir.filePath("first.mov")));
    ASSERT_TRUE(tokens->token(1).has_value()) << "the grant's restore token is kept";

    // The token restores the grant: the second take starts with no dialog to answer.
    const QString second = dir.filePath("second.mov");
    ASSERT_FALSE(offThread([&] { return recorder.startAndWait(options, second); }));
    // Longer than the first frame's grace: a compositor on a loaded machine may send nothing
    // for a while, and a take stopped before any frame has nothing to keep.
    recordFor(2000ms);
    EXPECT_EQ(offThread([&] { return recorder.stopAndWait(); }), second);

    // Sharing ended from the desktop mid-take (a third take, from the token again): the
    // unexpected stop comes on the main thread and the take so far is kept.
    std::optional<Error> stopped;
    bool onMainThread = false;
    recorder.onUnexpectedStop = [&](const Error& error) {
        onMainThread = QThread::currentThread() == qApp->thread();
        stopped = error;
    };
    const QString ended = dir.filePath("ended.mov");
    ASSERT_FALSE(offThread([&] { return recorder.startAndWait(options, ended); }));
    recordFor(1500ms);
    // The desktop's "stop sharing": the portal closes the session.
    QProcess::execute(QStringLiteral(LUMORA_WAYLAND_SESSION), {"--end-sharing"});
    ASSERT_TRUE(waitFor([&] { return stopped.has_value(); }, 20s));
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(stopped->message.isEmpty());
    EXPECT_EQ(offThread([&] { return recorder.stopAndWait(); }), ended) << "the take so far is kept";
    ASSERT_EQ(probe(ended)["streams"].toArray().size(), 1);
    EXPECT_GT(probe(ended)["format"].toObject()["duration"].toString().toDouble(), 1.0);
}

} // namespace
