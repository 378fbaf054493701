// The log file of a set: lines with their date, owner-only, rotated by size with a few old files
// kept, and the recent part read back for the log window.
#include "platform/SetLogFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty, so a missing log fails a comparison or a contains()
// instead of stopping the test.
QString Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class SetLogFileTest : public QObject {
    Q_OBJECT
private slots:
    void folderAndFileNames()
    {
        qputenv("XDG_STATE_HOME", "/somewhere/state");
        QCOMPARE(SetLogFolder(), QStringLiteral("/somewhere/state/ferrilo"));
        // A relative XDG_STATE_HOME is ignored, and the folder under the home directory is used.
        qputenv("XDG_STATE_HOME", "relative/state");
        QCOMPARE(SetLogFolder(), QDir::homePath() + QStringLiteral("/.local/state/ferrilo"));
        QCOMPARE(SetLogFilePath("/f", "My Docs"), QStringLiteral("/f/My Docs.log"));
        // Separators, the percent sign and the newline become %XX, and so does a leading dot. The
        // second dot stays, as "%2E." can no longer mean the folder above.
        QCOMPARE(SetLogFilePath("/f", "../a/b%c\n"), QStringLiteral("/f/%2E.%2Fa%2Fb%25c%0A.log"));
    }

    void linesAreDatedOwnerOnlyAndRotated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/ferrilo/Docs.log"));
        // The folders of path do not exist yet, so the first Append has to create them. The limit
        // is 100 bytes, with 2 old files kept.
        SetLogFile log(path, 100, 2);
        const QDateTime at(QDate(2026, 12, 14), QTime(1, 30, 5));
        QVERIFY(log.Append({QStringLiteral("Docs: Starting"), QStringLiteral("Docs: !!!a could not be read")}, at));
        QCOMPARE(Read(path), QStringLiteral("2026-12-14 01:30:05 Docs: Starting\n"
                                            "2026-12-14 01:30:05 Docs: !!!a could not be read\n"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask leaves the permission bits and drops the file type that st_mode also holds.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(QStringLiteral("state/ferrilo"))).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);

        // Each append past the size starts a new file; only two old ones are kept.
        for (int run = 1; run <= 4; ++run)
            QVERIFY(log.Append({QStringLiteral("Docs: run %1 %2").arg(run).arg(QString(80, u'x'))}, at));
        // Each run line is 113 bytes long (20 for the date, 92 of text, a newline), more than the
        // limit by itself. So runs 2, 3 and 4 each start a new file, and run 1 is pushed out past
        // ".2".
        QVERIFY(Read(path).contains(QStringLiteral("run 4")));
        QVERIFY(Read(path + QStringLiteral(".1")).contains(QStringLiteral("run 3")));
        QVERIFY(Read(path + QStringLiteral(".2")).contains(QStringLiteral("run 2")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".3")));

        // Only the current file and ".1" are read: run 2 is left out although all three lines
        // would fit into 1000 bytes. With 150 bytes, the 37 left over for run 3 are part of a line
        // and are dropped.
        const QString recent = RecentSetLog(path, 1000);
        QVERIFY(recent.indexOf(QStringLiteral("run 3")) < recent.indexOf(QStringLiteral("run 4")));
        QVERIFY(!recent.contains(QStringLiteral("run 2")));
        // Cut to the size, the text starts at a whole line.
        QVERIFY(RecentSetLog(path, 150).startsWith(QStringLiteral("2026-12-14 01:30:05 Docs: run 4")));
    }

    void aPlantedLinkIsNotWrittenThrough()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile(victim).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("Docs.log"))));
        QVERIFY(!SetLogFile(dir.filePath(QStringLiteral("Docs.log"))).Append({QStringLiteral("Docs: x")}));
        // The false result alone would not show that nothing was written before the failure.
        QCOMPARE(QFile(victim).size(), 0);
    }
};

QTEST_GUILESS_MAIN(SetLogFileTest)
#include "test_setlogfile.moc"
