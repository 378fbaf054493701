// Runs that meet failures: every failure is a "!!!" line, counted, and keeps LastRun; temporary
// archives stay where they are until they reach the target; Stop; invalid masks; vanished files.
#include "engine/support_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList FailureLines(const QStringList& texts)
{
    QStringList lines;
    for (const QString& text : texts) {
        if (text.startsWith(QStringLiteral("!!!")))
            lines << text;
    }
    return lines;
}

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString source;
    QString target;
    QString temp;

    SetData SourceSet(int compress, int targetType, int useTemp)
    {
        SetData set = CopySet("Docs", target, {source});
        set.Compress = compress;
        set.TargetType = targetType;
        set.UseTemp = useTemp;
        return set;
    }

private slots:
    void init()
    {
        source = dir.path() + "/src";
        target = dir.path() + "/bak";
        temp = dir.path() + "/temp";
        for (const QString& path : {source, target, temp}) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
        QVERIFY(QDir().mkpath(temp));
        WriteFile(source + "/a.txt", "a");
        WriteFile(source + "/sub/b.txt", "b");
    }

    void unwritableTargetIsReported_data()
    {
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<QString>("failure");  // how each failure line begins
        QTest::addColumn<QStringList>("keptInTemp");
        QTest::newRow("Copy") << 0 << 1 << 0 << "!!!Couldn't create folder " << QStringList();
        QTest::newRow("Zip Multi") << 1 << 1 << 0 << "!!!Couldn't create folder " << QStringList();
        QTest::newRow("Zip Multi temp") << 1 << 1 << 1 << "!!!Couldn't create folder "
                                        << QStringList{"a.txt.zip", "b.txt.zip"};
        QTest::newRow("Zip Single") << 1 << 0 << 0 << "!!!Couldn't create archive " << QStringList();
        QTest::newRow("Zip Single temp") << 1 << 0 << 1 << "!!!Couldn't copy " << QStringList{"Docs.zip"};
    }
    void unwritableTargetIsReported()
    {
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QFETCH(int, useTemp);
        QFETCH(QString, failure);
        QFETCH(QStringList, keptInTemp);
        WriteFile(target, "a regular file where the target folder should be");
        const SetData set = SourceSet(compress, targetType, useTemp);

        const RunResult run = RunSet(set, JobModeBackup, AppData{temp});

        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        QCOMPARE(run.Set.LastRun, set.LastRun);  // the next incremental run takes the files again
        const QStringList failures = FailureLines(run.Texts);
        QVERIFY2(!failures.isEmpty(), qPrintable(run.Texts.join('\n')));
        for (int i = 0; i + 1 < failures.size(); ++i) {
            QVERIFY2(failures[i].startsWith(failure), qPrintable(failures[i]));
            QVERIFY2(failures[i].endsWith("Not a directory") || failures[i].contains("Not a directory; "),
                     qPrintable(failures[i]));
        }
        // Each temporary archive that did not arrive stays, and its line says where.
        QCOMPARE(FilesBelow(temp), keptInTemp);
        for (const QString& kept : keptInTemp) {
            const QString path = temp + "/" + kept;
            QVERIFY2(run.Texts.filter("; the archive stays at " + path).size() == 1, qPrintable(path));
        }
        // The count comes before the summary, then "Finished".
        QCOMPARE(run.Texts.mid(run.Texts.size() - 3),
                 (QStringList{"!!!2 files could not be backed up", "Some files were out of date", "Finished"}));
        QCOMPARE(ReadFile(target), QByteArray("a regular file where the target folder should be"));
    }

    void fileThatVanishedKeepsTheOldCopy()
    {
        WriteFile(target + "/Docs/src/a.txt", "old copy");
        WriteFile(source + "/c.txt", "c");
        const RunResult run = RunSet(SourceSet(0, 1, 0), JobModeBackup, AppData(),
                                     [&](TRunJob&, const QString& text) {
                                         if (text == source + "/a.txt")
                                             QFile::remove(text);  // gone after the listing
                                     });
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        QCOMPARE(FailureLines(run.Texts),
                 (QStringList{"!!!Couldn't copy " + source + "/a.txt to " + target
                                  + "/Docs/src/a.txt: No such file or directory",
                              "!!!1 file could not be backed up"}));
        QCOMPARE(ReadFile(target + "/Docs/src/a.txt"), QByteArray("old copy"));
        QCOMPARE(ReadFile(target + "/Docs/src/c.txt"), QByteArray("c"));  // the run went on
        QCOMPARE(ReadFile(target + "/Docs/src/sub/b.txt"), QByteArray("b"));
    }

    void stopLeavesAValidArchive_data()
    {
        QTest::addColumn<int>("useTemp");
        QTest::newRow("in the target") << 0;
        QTest::newRow("through the temp folder") << 1;
    }
    void stopLeavesAValidArchive()
    {
        QFETCH(int, useTemp);
        for (int i = 0; i < 10; ++i)
            WriteFile(source + QStringLiteral("/many/f%1.txt").arg(i), QByteArray(100, char('0' + i)));
        QVERIFY(QDir().mkpath(target));
        const SetData set = SourceSet(1, 0, useTemp);
        int files = 0;
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp}, [&](TRunJob& job, const QString& text) {
            if (text.startsWith(source) && ++files == 3)
                job.Stop();
        });
        QCOMPARE(run.Outcome, RunOutcome::Stopped);
        QCOMPARE(PathLines(run.Texts).size(), 3);  // the file under way is finished, no other begun
        QCOMPARE(run.Texts.mid(run.Texts.size() - 2), (QStringList{"Aborted", "Finished"}));
        QCOMPARE(run.Set.LastRun, set.LastRun);
        const QList<ZipEntry> entries = ReadZip(target + "/Docs.zip");
        QCOMPARE(entries.size(), 3);
        QCOMPARE(FilesBelow(temp), QStringList());
    }

    void stopSeenInsideAFile()
    {
        // Abort comes from the window's thread while a file is being copied: the copy ends at its
        // next buffer, nothing of that file lands, and the run ends as stopped.
        struct StopAtFirstFile : ProgressReporter {
            TRunJob* job = nullptr;
            void FileStarted(const QString&, qint64) override { job->Stop(); }
        } reporter;
        WatchedLogPane pane;
        TRunJob job(SourceSet(0, 1, 0), AppData(), pane);
        reporter.job = &job;
        job.SetProgress(&reporter);
        QCOMPARE(job.Run(JobModeBackup), RunOutcome::Stopped);
        QCOMPARE(pane.Lines().mid(pane.Lines().size() - 2), (QStringList{"Docs: Aborted", "Docs: Finished"}));
        QCOMPARE(pane.Lines().filter("!!!"), QStringList());
        QCOMPARE(FilesBelow(target), QStringList());
    }

    void invalidMaskEndsTheRun_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("mask");
        QTest::newRow("include") << "include" << "[a";
        QTest::newRow("exclude") << "exclude" << "*.[!";
        QTest::newRow("compress include") << "compress include" << "x[]";
    }
    void invalidMaskEndsTheRun()
    {
        QFETCH(QString, list);
        QFETCH(QString, mask);
        SetData set = SourceSet(1, 1, 0);
        MaskList& masks = list == "include" ? set.IncludeMasks
                        : list == "exclude" ? set.ExcludeMasks
                                            : set.CompressIncludeMasks;
        masks.Append(mask);
        const RunResult run = RunSet(set, JobModeBackup);
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QCOMPARE(run.Set.LastRun, set.LastRun);
        const int at = static_cast<int>(mask.indexOf('[')) + 1;
        QCOMPARE(FailureLines(run.Texts),
                 QStringList{QStringLiteral("!!!'%1' is an invalid mask at (%2)").arg(mask).arg(at)});
        QCOMPARE(run.Texts.last(), QStringLiteral("Finished"));
        QCOMPARE(FilesBelow(target), QStringList());
    }

    void invalidMaskLeavesAValidSingleArchive()
    {
        QVERIFY(QDir().mkpath(target));
        SetData set = SourceSet(1, 0, 1);
        set.ExcludeMasks.Append("[z");
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QCOMPARE(ReadZip(target + "/Docs.zip").size(), 0);
        QCOMPARE(FilesBelow(temp), QStringList());
    }

    void sameNameInTwoFoldersThroughTemp()
    {
        // The same name in two folders: each archive is built, brought over and deleted in turn.
        WriteFile(source + "/sub/a.txt", "second a");
        const RunResult run = RunSet(SourceSet(1, 1, 1), JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(ReadZip(target + "/Docs/src/a.txt.zip").value(0).Data, QByteArray("a"));
        QCOMPARE(ReadZip(target + "/Docs/src/sub/a.txt.zip").value(0).Data, QByteArray("second a"));
        QCOMPARE(FilesBelow(temp), QStringList());
    }

    void tempFolderThatIsTheTarget()
    {
        // Source and destination of the transfer are one file: it stays where it is.
        QVERIFY(QDir().mkpath(target));
        const RunResult run = RunSet(SourceSet(1, 0, 1), JobModeBackup, AppData{target});
        QCOMPARE(run.Outcome, RunOutcome::Completed);
        QCOMPARE(ReadZip(target + "/Docs.zip").size(), 2);
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "test_faults.moc"
