// The real lumora binary started where there is no desktop to run in.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct NoSessionCase {
    const char* name;
    QStringList variables; // NAME=value, on top of an empty environment
};

void PrintTo(const NoSessionCase& c, std::ostream* os) {
    *os << c.name;
}

class NoSession : public ::testing::TestWithParam<NoSessionCase> {};

TEST_P(NoSession, SaysWhatItNeedsAndExitsWithOne) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env;
    // The sanitizers' settings are the test's, not the session's.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    for (const QString& variable : GetParam().variables) {
        const qsizetype eq = variable.indexOf('=');
        env.insert(variable.left(eq), QString(variable.mid(eq + 1)).replace("$RUNTIME", runtime.path()));
    }
    QProcess lumora;
    lumora.setProcessEnvironment(env);
    lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(lumora.waitForFinished(60000)) << "lumora did not end";
    EXPECT_EQ(lumora.exitStatus(), QProcess::NormalExit) << "lumora crashed";
    EXPECT_EQ(lumora.exitCode(), 1);
    const QString err = QString::fromUtf8(lumora.readAllStandardError());
    EXPECT_TRUE(err.contains("Lumora needs a graphical desktop session (X11 or Wayland)."))
        << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoSession,
    ::testing::Values(NoSessionCase{"empty_environment", {}},
                      NoSessionCase{"forced_none", {"LUMORA_SESSION=none"}},
                      // Named displays whose servers are not there: Qt would abort on them.
                      NoSessionCase{"x_server_gone", {"DISPLAY=:4711", "XDG_SESSION_TYPE=x11"}},
                      NoSessionCase{"compositor_gone",
                                    {"WAYLAND_DISPLAY=wayland-4711", "XDG_RUNTIME_DIR=$RUNTIME",
                                     "XDG_SESSION_TYPE=wayland"}}),
    [](const ::testing::TestParamInfo<NoSessionCase>& info) { return std::string(info.param.name); });

} // namespace
