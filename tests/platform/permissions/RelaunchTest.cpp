#include "platform/permissions/Relaunch.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "WaitFor.h"

// Runs the relaunch command for real: the started program is a script whose path holds spaces,
// quotes and shell syntax, and it writes down how it was called.
TEST(Relaunch, StartsTheExecutableWhosePathIsOneArgument) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("my \"odd\" it's; $(touch pwned) folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString script = folder + QStringLiteral("/lumora `x` & co");
    const QString report = dir.filePath(QStringLiteral("report.txt"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > \"$LUMORA_RELAUNCH_REPORT.tmp\"\n"
                   "mv \"$LUMORA_RELAUNCH_REPORT.tmp\" \"$LUMORA_RELAUNCH_REPORT\"\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    qputenv("LUMORA_RELAUNCH_REPORT", QFile::encodeName(report));

    ASSERT_TRUE(startDetached(Relaunch::command(script)));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(report); }, std::chrono::seconds(20)));

    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], script);
    EXPECT_EQ(lines[1], QStringLiteral("0")); // no stray arguments
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/pwned")));
}
