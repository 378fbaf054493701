// Runs that meet failures: every failure is a "!!!" line, counted, and keeps LastRun; temporary
// archives stay where they are until they reach the target; a run that fails keeps the previous
// archives as they were; Stop; invalid masks; vanished files; a second run of a locked set; the
// clean-up after a killed run where another user planted links.
#include "engine/RunWorkspace.h"
#include "engine/support_run.h"
#include "support/support_ftpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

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

// What a folder holds, hidden entries and empty folders included.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A run's private temp folder: ferrilo-<set>-<pid>-<random>.
const QRegularExpression RunTempFolder(QStringLiteral("^ferrilo-Docs-\\d+-[0-9a-f]{8}/"));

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
        // Each temporary archive that did not arrive stays in the run's own temp folder, and its
        // line says where.
        QStringList inTemp = FilesBelow(temp);
        QCOMPARE(inTemp.size(), keptInTemp.size());
        for (int i = 0; i < inTemp.size(); ++i) {
            const QRegularExpressionMatch folder = RunTempFolder.match(inTemp[i]);
            QVERIFY2(folder.hasMatch(), qPrintable(inTemp[i]));
            QCOMPARE(inTemp[i].mid(folder.capturedLength()), keptInTemp[i]);
            const QString path = temp + "/" + inTemp[i];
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
        // Gone after the listing: a copy's line is logged with its outcome, after its file is read.
        struct RemoveWhenStarted : ProgressReporter {
            QString Doomed;
            void FileStarted(const QString& path, qint64) override
            {
                if (path == Doomed)
                    QFile::remove(path);
            }
        } vanish;
        vanish.Doomed = source + "/a.txt";
        const RunResult run = RunSet(SourceSet(0, 1, 0), JobModeBackup, AppData(), nullptr, &vanish);
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        QCOMPARE(FailureLines(run.Texts),
                 (QStringList{"!!!Couldn't copy " + source + "/a.txt to " + target
                                  + "/Docs/src/a.txt: No such file or directory",
                              "!!!1 file could not be backed up"}));
        QCOMPARE(ReadFile(target + "/Docs/src/a.txt"), QByteArray("old copy"));
        QCOMPARE(ReadFile(target + "/Docs/src/c.txt"), QByteArray("c"));  // the run went on
        QCOMPARE(ReadFile(target + "/Docs/src/sub/b.txt"), QByteArray("b"));
    }

    void failingRunKeepsThePreviousArchive_data()
    {
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("kept");  // the archive that must stay as it was
        QTest::addColumn<QString>("line");  // the "!!!" line that says so, or empty
        for (const int useTemp : {0, 1}) {
            const QString where = useTemp != 0 ? " temp" : "";
            const QString single = "!!!The previous archive " + target + "/Docs.zip was kept: ";
            QTest::newRow(qPrintable("Single" + where + " stopped"))
                << 0 << useTemp << "stop" << "Docs.zip" << "Aborted; the previous backup was kept";
            QTest::newRow(qPrintable("Single" + where + " invalid mask"))
                << 0 << useTemp << "mask" << "Docs.zip" << single + "the run broke off";
            QTest::newRow(qPrintable("Multi" + where + " file gone"))
                << 1 << useTemp << "vanish" << "Docs/src/many/f2.txt.zip" << "";
        }
    }
    void failingRunKeepsThePreviousArchive()
    {
        QFETCH(int, targetType);
        QFETCH(int, useTemp);
        QFETCH(QString, fault);
        QFETCH(QString, kept);
        QFETCH(QString, line);
        for (int i = 0; i < 10; ++i)
            WriteFile(source + QStringLiteral("/many/f%1.txt").arg(i), QByteArray(100, char('0' + i)));
        QVERIFY(QDir().mkpath(target));
        const SetData set = SourceSet(1, targetType, useTemp);
        QCOMPARE(RunSet(set, JobModeBackup, AppData{temp}).Outcome, RunOutcome::Completed);
        const QByteArray previous = ReadFile(target + "/" + kept);
        QVERIFY(!previous.isEmpty());
        const QStringList written = FilesBelow(target);
        WriteFile(source + "/many/f2.txt", "changed since the good run");

        SetData faulty = set;
        if (fault == "mask")
            faulty.ExcludeMasks.Append("[z");
        // The file goes between the listing and its open: zip workers read a file as soon as its
        // turn begins, well before its line is logged.
        struct RemoveWhenStarted : ProgressReporter {
            QString Doomed;
            void FileReached(const QString& path) override
            {
                if (path == Doomed)
                    QFile::remove(path);
            }
        } vanish;
        if (fault == "vanish")
            vanish.Doomed = source + "/many/f2.txt";
        int files = 0;
        const RunResult run = RunSet(faulty, JobModeBackup, AppData{temp}, [&](TRunJob& job, const QString& text) {
            if (!text.startsWith(source))
                return;
            ++files;
            if (fault == "stop" && files == 3)
                job.Stop();
        }, &vanish);

        QVERIFY(run.Outcome != RunOutcome::Completed);
        QCOMPARE(ReadFile(target + "/" + kept), previous);
        QCOMPARE(FilesBelow(target), written);  // nothing half-written left beside it
        QCOMPARE(Entries(temp), QStringList());  // the run's temp folder went with its files
        if (!line.isEmpty())
            QVERIFY2(run.Texts.contains(line), qPrintable(run.Texts.join('\n')));
        if (fault == "stop") {
            QCOMPARE(PathLines(run.Texts).size(), 3);  // the file under way is finished, no other begun
            // One line says it all: no failure lines for the files the stop cut short.
            QCOMPARE(run.Texts.mid(4), (QStringList{line, "Finished"}));
        }
        QCOMPARE(run.Set.LastRun, set.LastRun);
    }

    void unreadableFileGetsNoEntry_data()
    {
        QTest::addColumn<int>("useTemp");
        QTest::newRow("in the target") << 0;
        QTest::newRow("through the temp folder") << 1;
    }
    void unreadableFileGetsNoEntry()
    {
        // The file is gone when its turn comes: the archive holds the others and no empty entry
        // that would pass for it.
        QFETCH(int, useTemp);
        QVERIFY(QDir().mkpath(target));
        struct RemoveWhenStarted : ProgressReporter {
            QString Doomed;
            void FileReached(const QString& path) override
            {
                if (path == Doomed)
                    QFile::remove(path);
            }
        } vanish;
        vanish.Doomed = source + "/a.txt";
        const RunResult run = RunSet(SourceSet(1, 0, useTemp), JobModeBackup, AppData{temp}, nullptr, &vanish);
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        // The line names the file and the system's reason; which step met the absence (the open
        // or the writer's read) depends on when the workers took the file.
        const QStringList failures = FailureLines(run.Texts);
        QCOMPARE(failures.size(), 2);
        QVERIFY2(failures[0].startsWith("!!!Couldn't ") && failures[0].contains(source + "/a.txt")
                     && failures[0].endsWith(": No such file or directory"),
                 qPrintable(failures[0]));
        QCOMPARE(failures[1], QStringLiteral("!!!1 file could not be backed up"));
        const QList<ZipEntry> entries = ReadZip(target + "/Docs.zip");
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].Data, QByteArray("b"));
        QCOMPARE(Entries(temp), QStringList());
    }

    void noPreviousArchiveIsSaidSo()
    {
        QVERIFY(QDir().mkpath(target));
        SetData set = SourceSet(1, 0, 0);
        set.ExcludeMasks.Append("[z");
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QVERIFY2(run.Texts.contains("!!!No archive was written to " + target + "/Docs.zip: the run broke off"),
                 qPrintable(run.Texts.join('\n')));
        QCOMPARE(Entries(target), QStringList());
    }

    void secondRunOfALockedSetIsRefused()
    {
        // Both jobs lock the same set file; the second starts while the first is under way.
        const QString setFile = dir.path() + "/Docs.ini";
        WatchedLogPane pane;
        WatchedLogPane otherPane;
        const SetData set = SourceSet(0, 1, 0);
        TRunJob first(set, AppData{temp}, pane, setFile);
        TRunJob second(set, AppData{temp}, otherPane, setFile);
        RunOutcome secondOutcome = RunOutcome::Completed;
        pane.OnLine = [&](const QString& line) {
            if (line == "Docs: Starting")
                secondOutcome = second.Run(JobModeBackup);
        };
        QCOMPARE(first.Run(JobModeBackup), RunOutcome::Completed);
        QCOMPARE(secondOutcome, RunOutcome::Failed);
        QCOMPARE(otherPane.Lines(), QStringList{"Docs: !!!Docs is already running"});
        QCOMPARE(ReadFile(target + "/Docs/src/a.txt"), QByteArray("a"));
        // Once the first has ended, the set runs again.
        TRunJob third(set, AppData{temp}, otherPane, setFile);
        QCOMPARE(third.Run(JobModeBackup), RunOutcome::Completed);
    }

    // A killed run's record names its temp folder in a shared temp folder, and the lock file lies
    // in a folder others may write to. Another user who puts a link or a folder of their own in
    // either place never has root's next run delete or truncate what it leads to: those files
    // stay, and a line says why.
    void cleanUpAfterAKilledRunFollowsNoPlant_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("line");  // %1: the temp folder or the lock file
        QTest::newRow("temp folder now a link") << "temp link"
                                                << "!!!Not cleared: %1 is no longer a folder but a link or a file";
        QTest::newRow("temp folder now another user's") << "temp folder" << "!!!Not cleared: %1 belongs to another user";
        QTest::newRow("lock file a link") << "lock link" << "!!!Couldn't open lock file %1: it is a link";
        QTest::newRow("lock file another user's") << "lock file"
                                                  << "!!!Couldn't open lock file %1: it is not a file of this user's own";
    }
    void cleanUpAfterAKilledRunFollowsNoPlant()
    {
        QFETCH(QString, plant);
        QFETCH(QString, line);
        if (::geteuid() != 0)
            QSKIP("needs root: a second user plants in a shared folder and root runs the set");
        const auto ids = PlanterIds();
        if (!ids)
            QSKIP("no second user could be made (useradd)");
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // Like /tmp: everyone may add to it, nobody may remove another's entries.
        const QString shared = dir.path() + "/shared";
        QDir(shared).removeRecursively();
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        // Root's files that a followed link would lead to.
        const QString victim = dir.path() + "/victim";
        QDir(victim).removeRecursively();
        WriteFile(victim + "/Docs.zip", "root's archive");
        WriteFile(victim + "/notes.txt", "root's notes");
        const QString setFile = shared + "/Docs.ini";
        const QString lockFile = SetLockFile(setFile);

        // The killed run: it recorded its temp folder and died with a half-built archive in it.
        QString killedTemp;
        {
            RunWorkspace killed;
            QVERIFY(killed.Lock(setFile));
            QStringList problems;
            killed.Begin(problems);
            killed.MakeTempFolder(shared, "Docs");
            killedTemp = killed.TempFolder();
            WriteFile(killedTemp + "/Docs.zip", "half-built");
        }
        QVERIFY(QFileInfo(lockFile).size() > 0);
        const QString planted = plant.startsWith("temp") ? killedTemp : lockFile;
        // The name is free again (a temp cleaner took the folder; the lock file was never made),
        // and the planter takes it.
        QVERIFY(QFile::remove(planted) || QDir(planted).removeRecursively());
        const QString victimEntry = plant.startsWith("temp") ? victim : victim + "/notes.txt";
        const QString command = plant.endsWith("link") ? "ln -s '" + victimEntry + "' '" + planted + "'"
                              : plant == "temp folder" ? "mkdir '" + planted + "' && echo theirs > '" + planted + "/Docs.zip'"
                                                       : "echo theirs > '" + planted + "'";
        QVERIFY(AsPlanter(ids->first, ids->second, command));

        WatchedLogPane pane;
        QVERIFY(QDir().mkpath(target));
        TRunJob job(SourceSet(1, 0, 1), AppData{shared}, pane, setFile);
        const RunOutcome outcome = job.Run(JobModeBackup);

        QVERIFY2(pane.Lines().contains("Docs: " + line.arg(planted)), qPrintable(pane.Lines().join('\n')));
        QCOMPARE(ReadFile(victim + "/Docs.zip"), QByteArray("root's archive"));
        QCOMPARE(ReadFile(victim + "/notes.txt"), QByteArray("root's notes"));
        if (plant == "temp folder")
            QCOMPARE(ReadFile(planted + "/Docs.zip"), QByteArray("theirs\n"));
        if (plant == "lock file")
            QCOMPARE(ReadFile(planted), QByteArray("theirs\n"));
        if (plant.startsWith("temp")) {
            // The run goes on after saying so, in a temp folder of its own.
            QCOMPARE(outcome, RunOutcome::CompletedWithFailures);
            QCOMPARE(ReadZip(target + "/Docs.zip").size(), 2);
        } else {
            QCOMPARE(outcome, RunOutcome::Failed);
            QVERIFY(!QFileInfo::exists(target + "/Docs.zip"));
        }
    }

    // An archive that cannot reach the target is kept in the temp folder for the user; a set keeps
    // only its last run's: the next run that keeps one removes the earlier ones.
    void keptArchivesOfOneRunAtATime_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<int>("perRun");  // archives a run keeps
        QTest::newRow("Single, its name taken by a folder") << "folder" << 0 << 1;
        QTest::newRow("Single, FTP server refuses uploads") << "ftp" << 0 << 1;
        QTest::newRow("Multi, target a file") << "file" << 1 << 2;
    }
    void keptArchivesOfOneRunAtATime()
    {
        QFETCH(QString, fault);
        QFETCH(int, targetType);
        QFETCH(int, perRun);
        FtpTestServer server(FtpTestServer::Behaviour{.Refuse = {"STOR"}});
        SetData set = SourceSet(1, targetType, 1);
        if (fault == "folder") {
            WriteFile(target + "/Docs.zip/inside.txt", "a folder where the archive goes");
        } else if (fault == "file") {
            WriteFile(target, "a regular file where the target folder should be");
        } else {
            QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
            set.TargetPath = QStringLiteral("ftp://%1:%2@127.0.0.1:%3").arg(FtpTestServer::User, FtpTestServer::Password)
                                 .arg(server.Port());
        }
        const QString setFile = dir.path() + "/Docs.ini";
        QFile::remove(SetLockFile(setFile));

        QStringList earlier;
        for (const QString& version : {"first", "second"}) {
            WriteFile(source + "/a.txt", version.toUtf8());
            WatchedLogPane pane;
            TRunJob job(set, AppData{temp}, pane, setFile);
            QCOMPARE(job.Run(JobModeBackup), RunOutcome::CompletedWithFailures);
            const QStringList kept = FilesBelow(temp);
            QCOMPARE(kept.size(), perRun);
            bool thisVersion = false;  // the run's own a.txt is in what it kept
            for (const QString& file : kept) {
                QVERIFY2(!earlier.contains(file), qPrintable(file));
                QVERIFY2(!pane.Lines().filter("the archive stays at " + temp + "/" + file, Qt::CaseInsensitive).isEmpty(),
                         qPrintable(pane.Lines().join('\n')));
                for (const ZipEntry& entry : ReadZip(temp + "/" + file))
                    thisVersion = thisVersion || entry.Data == version.toUtf8();
            }
            QVERIFY(thisVersion);
            // One temp folder: the earlier run's went with its archives.
            QCOMPARE(Entries(temp).size(), 1);
            earlier = kept;
        }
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
        QCOMPARE(pane.Lines().mid(pane.Lines().size() - 2),
                 (QStringList{"Docs: Aborted; the files done so far were backed up, the others keep their previous backup",
                              "Docs: Finished"}));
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

    void keptArchivesOfOneNameStayApart()
    {
        // Two files named a.txt whose archives cannot reach the target: each is kept, under a name
        // of its own, and each line names its own.
        WriteFile(source + "/sub/a.txt", "second a");
        WriteFile(target, "a regular file where the target folder should be");
        const RunResult run = RunSet(SourceSet(1, 1, 1), JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        const QStringList kept = FilesBelow(temp);
        QCOMPARE(kept.size(), 3);
        QMap<QByteArray, int> contents;
        for (const QString& file : kept) {
            QVERIFY2(run.Texts.filter("; the archive stays at " + temp + "/" + file).size() == 1, qPrintable(file));
            const QList<ZipEntry> entries = ReadZip(temp + "/" + file);
            QCOMPARE(entries.size(), 1);
            ++contents[entries[0].Data];
        }
        QCOMPARE(contents, (QMap<QByteArray, int>{{"a", 1}, {"second a", 1}, {"b", 1}}));
    }

    void unfinishedRunUploadsNoArchive()
    {
        // An ftp target: a stopped run sends nothing, so the archive on the server stays.
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        QVERIFY(WriteBytes(server.Home() + "/Docs.zip", "the previous archive"));
        SetData set = SourceSet(1, 0, 1);
        set.TargetPath = QStringLiteral("ftp://%1:%2@127.0.0.1:%3").arg(FtpTestServer::User, FtpTestServer::Password)
                             .arg(server.Port());
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp}, [&](TRunJob& job, const QString& text) {
            if (text.startsWith(source))
                job.Stop();
        });
        QCOMPARE(run.Outcome, RunOutcome::Stopped);
        QCOMPARE(run.Texts.mid(run.Texts.size() - 2), (QStringList{"Aborted; the previous backup was kept", "Finished"}));
        QCOMPARE(FailureLines(run.Texts), QStringList());
        QCOMPARE(ReadBytes(server.Home() + "/Docs.zip"), QByteArray("the previous archive"));
        QVERIFY(server.Commands().filter("STOR").isEmpty());
        QCOMPARE(Entries(temp), QStringList());
    }

    // A target that cannot be had ends the run at once: one line, no archive built, nothing left in
    // the temp folder, and the run fails.
    void targetFolderMissingFailsAtOnce_data()
    {
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<bool>("aFile");  // a file where the folder should be
        QTest::newRow("missing") << 0 << false;
        QTest::newRow("missing, temp") << 1 << false;
        QTest::newRow("a file") << 0 << true;
    }
    void targetFolderMissingFailsAtOnce()
    {
        QFETCH(int, useTemp);
        QFETCH(bool, aFile);
        if (aFile)
            WriteFile(target, "a regular file where the target folder should be");
        const SetData set = SourceSet(1, 0, useTemp);
        const RunResult run = RunSet(set, JobModeBackup, AppData{temp});
        QCOMPARE(run.Outcome, RunOutcome::Failed);
        QCOMPARE(run.Texts, (QStringList{"Starting", "!!!The target folder " + target
                                             + (aFile ? " is not a folder" : " does not exist"), "Finished"}));
        QCOMPARE(Entries(temp), QStringList());
        QCOMPARE(QFileInfo::exists(target), aFile);
        QCOMPARE(run.Set.LastRun, set.LastRun);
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
