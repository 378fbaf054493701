// Verify after backup: a run with the option reads back every copy and archive entry it delivered
// and compares it with what it read from the source; damage done after delivery is caught and makes
// the run end with failures, keeping LastRun.
#include "restore/support_restore.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr FileTimeNs Second = 1000000000;

}  // namespace

// The tests step in between delivery and read-back through a callback given to Backup. It receives
// the run's log lines and does its damage when "Verifying" comes by, so that line must be logged
// before the first file is read back.
class VerifyAfterTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void afterBackup_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("verify");
        QTest::addColumn<bool>("damage");
        // Each kind gives three rows: option off, option on with nothing harmed, and option on
        // with a.txt damaged. That makes nine rows in all.
        const struct {
            const char* name;
            int compress;
            int targetType;
        } kinds[] = {{"Copy", 0, 1}, {"Single", 1, 0}, {"Multi", 1, 1}};
        for (const auto& kind : kinds) {
            QTest::addRow("%s off", kind.name) << kind.compress << kind.targetType << 0 << false;
            QTest::addRow("%s whole", kind.name) << kind.compress << kind.targetType << 1 << false;
            QTest::addRow("%s damaged", kind.name) << kind.compress << kind.targetType << 1 << true;
        }
    }
    void afterBackup()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, verify);
        QFETCH(bool, damage);
        RemoveTree(dir.path());
        const QString src = dir.path() + "/src";
        const QString target = dir.path() + "/bak";
        MakeFolders(target);
        PutFile(src + "/docs/a.txt", QByteArray("alpha\n").repeated(3000), 1600000000 * Second);
        PutFile(src + "/docs/sub/b.txt", QByteArray("beta\n").repeated(2000), 1600000000 * Second);
        // An empty file counts as verified too: 3 files when all is whole, 2 when a.txt is
        // damaged.
        PutFile(src + "/docs/empty", QByteArray(), 1600000000 * Second);
        SetData set = MakeSet("Docs", target, {src + "/docs"}, compress, targetType, 0, 0);
        set.Verify = verify;

        // Damage done between delivery and the read-back, as a failing disk would.
        const auto onLine = [&](const QString& text) {
            if (!damage || text != "Verifying")
                return;
            if (compress == 0) {
                QByteArray bytes = GetFile(target + "/Docs/docs/a.txt");
                // Flipping the lowest bit always changes the byte and keeps the size. Byte 100 is
                // the final 'a' of an "alpha" (100 % 6 = 4), so 0x61 becomes 0x60.
                bytes[100] = char(bytes[100] ^ 1);
                PutFile(target + "/Docs/docs/a.txt", bytes);
            } else {
                // A failed QVERIFY leaves only this callback. The backup goes on, and the checks
                // below then find no fault line.
                QVERIFY(FlipEntryByte(targetType == 0 ? target + "/Docs.zip" : target + "/Docs/docs/a.txt.zip",
                                      "a.txt"));
            }
        };
        const BackupRun run = Backup(set, AppData(), onLine);

        QCOMPARE(run.Lines.contains("Verifying"), verify != 0);
        if (verify == 0) {
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            // The checks below look for lines that a run without the option does not log.
            return;
        }
        const QStringList faults = run.Lines.filter("!!!");
        if (!damage) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
            QVERIFY(run.Lines.contains("Verified 3 files"));
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            // set still holds the time from before the run, so a clean run must have moved LastRun
            // forward.
            QVERIFY(run.Set.LastRun > set.LastRun);
        } else {
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults[0].startsWith("!!!Verify failed: ") && faults[0].contains("a.txt"), qPrintable(faults[0]));
            QVERIFY(run.Lines.contains("Verified 2 files"));
            QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
            // With LastRun left where it was, a run that failed its verification does not pass for
            // a completed one.
            QCOMPARE(run.Set.LastRun, set.LastRun);
        }
        // Both lines are known to be there from the checks above, so neither index can be -1,
        // which would make the comparison meaningless.
        const qsizetype verifying = run.Lines.indexOf("Verifying");
        QVERIFY(verifying < run.Lines.indexOf(QRegularExpression("Verified \\d+ files")));
        QCOMPARE(run.Lines.last(), QStringLiteral("Finished"));
    }

    // Thousands of files are read back on several cores at once: the one damaged file among them is
    // the one named, and every other one counts as verified.
    void afterBackupOfThousands_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::newRow("Copy") << 0 << 1;
        QTest::newRow("Single") << 1 << 0;
    }
    void afterBackupOfThousands()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        constexpr int Files = 3000;
        RemoveTree(dir.path());
        const QString src = dir.path() + "/src";
        const QString target = dir.path() + "/bak";
        MakeFolders(target);
        // The number in each line and the varying count of 20 to 59 lines make the files differ,
        // so one read in place of another would not match.
        for (int i = 0; i < Files; ++i)
            PutFile(src + QStringLiteral("/docs/d%1/f%2.txt").arg(i % 13).arg(i, 4, 10, QLatin1Char('0')),
                    QByteArray("line of file ").append(QByteArray::number(i)).append('\n').repeated(20 + i % 40),
                    1600000000 * Second);
        SetData set = MakeSet("Docs", target, {src + "/docs"}, compress, targetType, 0, 0);
        set.Verify = 1;
        // The path of file 2999 as the loop above builds it: 2999 % 13 is 9, hence folder d9.
        const QString last = QStringLiteral("d9/f2999.txt");
        const auto onLine = [&](const QString& text) {
            if (text != "Verifying")
                return;
            if (compress == 0) {
                const QString copy = target + "/Docs/docs/" + last;
                QByteArray bytes = GetFile(copy);
                // The file ends in "2999" and a newline, so the fifth byte from the end is the
                // '2', which becomes '3'. Damage this near the end is missed by a read-back that
                // stops early.
                bytes[bytes.size() - 5] = char(bytes[bytes.size() - 5] ^ 1);
                PutFile(copy, bytes);
            } else {
                // The entry is named by the end of its path, which is enough because each number
                // occurs once.
                QVERIFY(FlipEntryByte(target + "/Docs.zip", last.toUtf8()));
            }
        };
        const BackupRun run = Backup(set, AppData(), onLine);
        const QStringList faults = run.Lines.filter("!!!");
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults[0].startsWith("!!!Verify failed: ") && faults[0].contains(last), qPrintable(faults[0]));
        // 2999 files must still count, so a fault in one may not stop or spoil the reading of the
        // others.
        QVERIFY(run.Lines.contains(QStringLiteral("Verified %1 files").arg(Files - 1)));
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(VerifyAfterTest)
#include "test_verifyafter.moc"
