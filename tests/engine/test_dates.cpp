// The date tests of a run: Inc, Newer, the out-of-date flag and its lines, and the run's own time.
#include "engine/support_run.h"
#include "platform/DateTimeText.h"
#include "platform/FileServices.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A last-run time with milliseconds, as a run's start time has them.
const QDateTime LastRunTime(QDate(2021, 6, 15), QTime(10, 20, 30, 456));

}  // namespace

// Each test writes files under source, sets their times, runs a set through RunSet, then compares
// the log lines and the set that comes back. RunSet hands the updated set back in its result and
// leaves the caller's as it was, so a test that needs a second run to follow the first carries
// LastRun over itself.
class DatesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString source;
    QString target;

private slots:
    void init()
    {
        source = dir.path() + "/src";
        target = dir.path() + "/bak";
        // The temporary folder outlives a single test and init runs before each data row too. A
        // leftover f.txt, for instance, would be a third path where the Newer test expects two.
        QDir(source).removeRecursively();
        QDir(target).removeRecursively();
    }

    void incAndOutOfDate_data()
    {
        QTest::addColumn<qint64>("offsetMs");  // the file's time against LastRun
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QString>("summary");
        QTest::newRow("earlier") << qint64(-1) << false << "All files were current";
        // The two limits differ: a file exactly as old as LastRun is copied, but only a later one
        // counts as out of date.
        QTest::newRow("equal") << qint64(0) << true << "All files were current";
        QTest::newRow("later, same second") << qint64(1) << true << "Some files were out of date";
        // Within the two seconds of a zip date: the full time still tells it apart.
        QTest::newRow("later, same two seconds") << qint64(500) << true << "Some files were out of date";
    }
    void incAndOutOfDate()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, copied);
        QFETCH(QString, summary);
        WriteFile(source + "/f.txt", "f");
        SetFileTime(source + "/f.txt", LastRunTime.addMSecs(offsetMs));
        SetData set = CopySet("Inc", target, {source});
        set.Type = 1;
        // The milliseconds must survive this conversion, or the rows at -1, 0 and 1 ms could not
        // come out differently.
        set.LastRun = DateTimeFromQDateTime(LastRunTime);

        // The calculation lists f.txt in all four rows, even in "earlier", where the backup then
        // leaves it out.
        const RunResult calc = RunSet(set, JobModeCalcSize);
        QCOMPARE(calc.Texts, (QStringList{"Starting", source + "/f.txt", summary, "Finished"}));
        QCOMPARE(calc.Set.OutOfDate, offsetMs > 0 ? 1 : 0);  // a size calculation keeps what it found

        // The summary tells what the run found, the flag what remains: at 1 ms the text still says
        // "Some files were out of date" while OutOfDate comes back as 0.
        const RunResult backup = RunSet(set, JobModeBackup);
        QStringList expected{"Starting"};
        if (copied)
            expected << source + "/f.txt";
        expected << summary << "Finished";
        QCOMPARE(backup.Texts, expected);
        QCOMPARE(backup.Set.OutOfDate, 0);  // a backup clears it
        QCOMPARE(QFile::exists(target + "/Inc/src/f.txt"), copied);
    }

    void lastRunIsTheStartOfTheRun()
    {
        WriteFile(source + "/a.txt", "a");
        double firstFile = 0;
        const FileTimeNs before = FileClockNow();
        const RunResult run = RunSet(CopySet("Start", target, {source}), JobModeBackup, AppData(),
                                     [&](TRunJob&, const QString& text) {
                                         if (firstFile == 0 && text.endsWith("a.txt")) {
                                             firstFile = NowAsDateTime();
                                             QTest::qSleep(20);  // the run ends clearly later
                                         }
                                     });
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        // The division drops the part below a millisecond, so the lower bound is never later than
        // the moment it was taken.
        const double start = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(before / 1000000));
        QVERIFY(run.Set.LastRun >= start);
        // Had LastRun been taken at the end of the run, the 20 ms sleep would put it past
        // firstFile.
        QVERIFY(run.Set.LastRun <= firstFile);
    }

    void fileChangedDuringARunIsTakenByTheNextIncRun()
    {
        WriteFile(source + "/a.txt", "a1");
        WriteFile(source + "/b.txt", "b1");
        // An hour back puts both files well before the first run, so the second takes only what
        // was written during it.
        for (const char* name : {"/a.txt", "/b.txt"})
            SetFileTime(source + name, QDateTime::currentDateTime().addSecs(-3600));
        QString first;
        SetData set = CopySet("During", target, {source});
        set.Type = 1;
        const RunResult run1 = RunSet(set, JobModeBackup, AppData(), [&](TRunJob&, const QString& text) {
            if (!text.startsWith(source))
                return;
            // Whichever file is logged first is the one changed, so the test doesn't depend on the
            // order of the listing.
            if (first.isEmpty())
                first = text;  // copied right after this line
            else {
                WriteFile(first, "changed");  // the first file changes while the run goes on
                QTest::qSleep(20);            // and the run ends clearly later
            }
        });
        QCOMPARE(run1.Outcome, RunOutcome::Completed);
        QCOMPARE(PathLines(run1.Texts).size(), 2);

        // With the end of the first run here, the change, made at least 20 ms before it, would be
        // missed.
        set.LastRun = run1.Set.LastRun;
        const RunResult run2 = RunSet(set, JobModeBackup);
        QCOMPARE(PathLines(run2.Texts), QStringList{first});
        QCOMPARE(ReadFile(target + "/During/src/" + first.section('/', -1)), QByteArray("changed"));
    }

    void newerCopiesOnlyWhatChanged()
    {
        WriteFile(source + "/a.txt", "a");
        WriteFile(source + "/sub/b.txt", "b");
        SetData set = CopySet("Newer", target, {source});
        set.Newer = 1;
        QCOMPARE(PathLines(RunSet(set, JobModeBackup).Texts).size(), 2);
        QCOMPARE(PathLines(RunSet(set, JobModeBackup).Texts), QStringList());  // copies carry their times

        // One nanosecond later is newer.
        SetModificationTime(source + "/sub/b.txt", ReadFileStatus(source + "/sub/b.txt").ModTime + 1);
        QCOMPARE(PathLines(RunSet(set, JobModeBackup).Texts), QStringList{source + "/sub/b.txt"});
        // The copy must have taken over the extra nanosecond as well, or b.txt would be listed
        // again.
        QCOMPARE(PathLines(RunSet(set, JobModeBackup).Texts), QStringList());
    }

    void withoutNewerANewerTargetIsReplaced()
    {
        WriteFile(source + "/a.txt", "source");
        SetFileTime(source + "/a.txt", QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        WriteFile(target + "/Replace/src/a.txt", "newer target");
        const RunResult run = RunSet(CopySet("Replace", target, {source}), JobModeBackup);
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(ReadFile(target + "/Replace/src/a.txt"), QByteArray("source"));
        // The replaced file's time goes back to 2000 along with its content.
        QCOMPARE(FileTime(target + "/Replace/src/a.txt"), FileTime(source + "/a.txt"));
    }

    void newerWithTimestampCopiesEverything()
    {
        // The target name carries the previous run's time, so every run writes a new folder.
        QLocale::setDefault(QLocale::c());
        WriteFile(source + "/a.txt", "a");
        SetData set = CopySet("Stamped", target, {source});
        set.Newer = 1;
        set.Timestamp = 1;
        const RunResult run1 = RunSet(set, JobModeBackup);
        // Without this both runs would name their folder after the same time, and only one would
        // be found below.
        set.LastRun = run1.Set.LastRun;
        const RunResult run2 = RunSet(set, JobModeBackup);
        // Newer alone would skip the unchanged a.txt; it is copied because the new folder has no
        // copy yet.
        QCOMPARE(PathLines(run2.Texts), QStringList{source + "/a.txt"});
        QCOMPARE(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    }
};

QTEST_GUILESS_MAIN(DatesTest)
#include "test_dates.moc"
