// Backup, Calculate Size and Abort driven through the real window on the offscreen platform: results
// taken over into the set, its row, its file and the item list; runs of two sets side by side; the
// refusals; runs that stop or fail; set files that cannot be written; closing during a run.
#include "support_dialogs.h"
#include "support_runfixture.h"

#include "platform/DateTimeText.h"
#include "ui/FRMainUnit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>


// Starts backups and size calculations through the window's actions and checks that memory, the
// set's row, the item list, the set file and the log agree afterwards. The fixture writes sets
// with a known old size of 7 and an old last run, so a value that was not taken over is easy to
// tell from a new one. RunToEnd covers the plain cases. Where something must happen during a run,
// HeldRuns is created first, the action is triggered, and the runs are let go before WaitForRuns.
// Set files are read back from disk to prove what was saved.
class RunCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void runTakesTheResultsOver_data()
    {
        // Both actions go through the same body. The flag says whether files are copied and the
        // last run moves on, which Calculate Size must not do.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("backup");
        QTest::newRow("Backup") << "JobsBackup" << true;
        QTest::newRow("Calculate Size") << "JobsCalcSize" << false;
    }
    void runTakesTheResultsOver()
    {
        QFETCH(QString, action);
        QFETCH(bool, backup);
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        // The pointer is kept over the run, and the new results are expected in this same object.
        SetData* alpha = form.CurrentSet;
        const QString rowBefore = RowText(form, alpha);
        const double before = NowAsDateTime();

        RunToEnd(form, qPrintable(action));

        QCOMPARE(alpha->Size, 600);
        QCOMPARE(alpha->Items[0].Size, 600);
        if (backup) {
            // Times are counted in days, so 2.0 / 86400 is two seconds of slack below the moment
            // noted before the run.
            QVERIFY(alpha->LastRun >= before - 2.0 / 86400 && alpha->LastRun <= NowAsDateTime());
            QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Alpha/A/sub/deeper/a3"))));
        } else {
            QCOMPARE(alpha->LastRun, OldLastRun);
            // Calculate Size must not even create the target folder.
            QVERIFY(!QDir(fixture.folder.Path(QStringLiteral("target"))).exists());
        }

        // The file, the row and the item list say the same.
        const SetData saved = fixture.ReadBack(QStringLiteral("Alpha"));
        QCOMPARE(saved.Size, 600);
        QCOMPARE(saved.Items[0].Size, 600);
        // The times are compared as displayed text, so a difference finer than the text shows does
        // not fail the test.
        QCOMPARE(DateTimeToText(saved.LastRun), DateTimeToText(alpha->LastRun));
        const QString row = RowText(form, alpha);
        // The row's columns are joined by a bar and section counts from 0: field 1 is the size,
        // field 4 the last run.
        QCOMPARE(row.section(u'|', 1, 1), QStringLiteral("600"));
        QCOMPARE(row.section(u'|', 4, 4), DateTimeToText(alpha->LastRun));
        // The comparison gives whether the last run column stayed the same. That has to be false
        // after a backup and true after Calculate Size.
        QCOMPARE(row.section(u'|', 4, 4) == rowBefore.section(u'|', 4, 4), !backup);
        QCOMPARE(ShownItems(form), QStringList{fixture.folder.Path(QStringLiteral("data/A")) + "|600"});

        const QStringList lines = LogLines(form);
        QCOMPARE(lines.first(), QStringLiteral("Alpha: Starting"));
        QCOMPARE(lines.last(), QStringLiteral("Alpha: Finished"));
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
        // A null override cursor means that no busy cursor was left behind by the run.
        QVERIFY(!QApplication::overrideCursor());
        // The other sets and their files are untouched.
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 7);
    }

    void sizesAddUpInSixtyFourBits()
    {
        RunFixture fixture;
        // The LL suffix is needed: 3 << 30 is 3221225472, which does not fit a 32-bit int.
        const qint64 big = 3LL << 30;  // 3 GiB each, sparse: nothing is read in Calculate Size
        const QString one = fixture.folder.MakeDataFile(QStringLiteral("big/one"), big);
        const QString two = fixture.folder.MakeDataFile(QStringLiteral("big/two"), big);
        // The items overlap on purpose: the folder big holds both files that are also listed
        // singly. Each item is measured by itself, so the set gets 1 + 1 + 2 = 4 times the file
        // size.
        fixture.WriteSet(QStringLiteral("Big"), {one, two, fixture.folder.Path(QStringLiteral("big"))});
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Big"));
        RunToEnd(form, "JobsCalcSize");
        SetData* set = Listed(form, QStringLiteral("Big"));
        QCOMPARE(set->Items[0].Size, big);
        QCOMPARE(set->Items[2].Size, 2 * big);
        QCOMPARE(set->Size, 4 * big);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Big")).Size, 4 * big);
        // 4 * 3221225472 is 12884901888, exactly three times 2^32. A sum cut to 32 bits would show
        // 0 here.
        QCOMPARE(RowText(form, set).section(u'|', 1, 1), QStringLiteral("12884901888"));
    }

    void backupOfASetWithoutItems()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Charlie"));
        RunToEnd(form, "JobsBackup");
        SetData* set = Listed(form, QStringLiteral("Charlie"));
        // A set without items still completes a run: the size drops from the old 7 to 0 and the
        // last run moves on.
        QCOMPARE(set->Size, 0);
        QVERIFY(set->LastRun > OldLastRun);
        const SetData saved = fixture.ReadBack(QStringLiteral("Charlie"));
        QCOMPARE(saved.Size, 0);
        QVERIFY(saved.LastRun > OldLastRun);
    }

    void resultsGoToTheSetThatRanWhateverIsSelectedMeanwhile()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        // Holding the runs makes sure that Alpha is still running when the selection changes.
        // Otherwise a quick run could end first and the test would prove nothing.
        HeldRuns held(form);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsBackup");
        QVERIFY(Running(form, QStringLiteral("Alpha")));
        Select(form, QStringLiteral("Bravo"));
        held.Release();
        WaitForRuns(form);

        QCOMPARE(Listed(form, QStringLiteral("Alpha"))->Size, 600);
        // Bravo was selected when Alpha's results arrived, and its old 7 shows that they did not
        // go to the selected set.
        QCOMPARE(Listed(form, QStringLiteral("Bravo"))->Size, 7);
        QCOMPARE(RowText(form, Listed(form, QStringLiteral("Alpha"))).section(u'|', 1, 1), QStringLiteral("600"));
        QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 7);
        // The item list shows the set selected now.
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Bravo"));
        QCOMPARE(ShownItems(form), QStringList{fixture.folder.Path(QStringLiteral("data/B")) + "|7"});
    }

    void twoSetsRunSideBySide()
    {
        RunFixture fixture;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        HeldRuns held(form);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsBackup");
        Select(form, QStringLiteral("Bravo"));
        Trigger(form, "JobsBackup");
        // Both checks come before the release, so the two runs are known to be under way at the
        // same time.
        QVERIFY(Running(form, QStringLiteral("Alpha")));
        QVERIFY(Running(form, QStringLiteral("Bravo")));
        held.Release();
        WaitForRuns(form);

        // Each run's lines come in its own order, whatever the other's.
        const QStringList lines = LogLines(form);
        for (const char* name : {"Alpha", "Bravo"}) {
            // The lines of the two runs may be mixed in the log. The pattern is anchored at the
            // start, so it picks lines by the set that wrote them and not by a name mentioned
            // further on.
            const QStringList own = lines.filter(QRegularExpression(QStringLiteral("^%1: ").arg(name)));
            QCOMPARE(own.first(), name + QStringLiteral(": Starting"));
            QCOMPARE(own.last(), name + QStringLiteral(": Finished"));
        }
        // Each set has its own results, in memory, on screen and in its file.
        for (const auto& [name, size] : {std::pair{"Alpha", 600}, {"Bravo", 50}}) {
            SetData* set = Listed(form, QLatin1String(name));
            QCOMPARE(set->Size, size);
            QCOMPARE(RowText(form, set).section(u'|', 1, 1), QString::number(size));
            QCOMPARE(fixture.ReadBack(QLatin1String(name)).Size, size);
            QVERIFY(set->LastRun > OldLastRun);
        }
        QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Alpha/A/a1"))));
        QVERIFY(QFile::exists(fixture.folder.Path(QStringLiteral("target/Bravo/B/b1"))));
        // Charlie was not started and keeps its old size.
        QCOMPARE(fixture.ReadBack(QStringLiteral("Charlie")).Size, 7);
    }

    void runningSetIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Backup") << "JobsBackup";
        QTest::newRow("Calculate Size") << "JobsCalcSize";
    }
    void runningSetIsRefused()
    {
        QFETCH(QString, action);
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        HeldRuns held(form);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsBackup");
        // The job is remembered by address. Finding the same one after the second attempt shows
        // that it was neither replaced nor joined by another for this set.
        const BackgroundRun* jobDuring = form.Catalogue.Job(form.CurrentIndex);
        QVERIFY(jobDuring);
        // Through the action (disabled now) and through the handler itself.
        Trigger(form, qPrintable(action));
        // Calling the handler directly gets round the disabled action, so the handler's own
        // refusal is tested as well.
        if (action == QLatin1String("JobsBackup"))
            form.JobsBackupExecute();
        else
            form.JobsCalcSizeExecute();
        QCOMPARE(form.Catalogue.Job(form.CurrentIndex), jobDuring);
        held.Release();
        WaitForRuns(form);
        // One starting line in the whole log proves that the refused attempt did not run later
        // either, once the first had ended.
        QCOMPARE(LogLines(form).count(QStringLiteral("Alpha: Starting")), 1);
        QVERIFY(messages.Errors.isEmpty());
        QCOMPARE(Listed(form, QStringLiteral("Alpha"))->Size, 600);
    }

    void nameBorneByAnotherSetIsRefused()
    {
        RunFixture fixture;
        // Two set files that name the same set: saving one would replace the other's file.
        fixture.WriteSet(QStringLiteral("Dup"), {fixture.folder.Path(QStringLiteral("data/A"))}, {}, {},
                         QStringLiteral("dup1"));
        // The last argument is the file's name, which here differs from the set's name inside it.
        // That is how two files can both hold a set called Dup.
        fixture.WriteSet(QStringLiteral("Dup"), {fixture.folder.Path(QStringLiteral("data/B"))}, {}, {},
                         QStringLiteral("dup2"));
        const QByteArray dup1 = fixture.folder.ReadFile(QStringLiteral("dup1"));
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        // Two rows show the same name, so the first match is picked straight from the tree.
        auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
        list->setCurrentItem(list->findItems(QStringLiteral("Dup"), Qt::MatchExactly, 0).first());

        Trigger(form, "JobsBackup");

        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY(messages.Errors.first().contains(QStringLiteral("\"Dup\"")));
        QVERIFY(LogLines(form).isEmpty());
        // A save would go to a file named after the set. Neither that file may appear nor dup1
        // change, since the run is refused before it starts.
        QVERIFY(!QFile::exists(fixture.folder.Path(QStringLiteral("Dup.ini"))));
        QCOMPARE(fixture.folder.ReadFile(QStringLiteral("dup1")), dup1);
        QVERIFY(!Running(form, QStringLiteral("Dup")));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(form.CurrentSet->Size, 7);
    }

    void abortWhenNothingRunsDoesNothing()
    {
        RunFixture fixture;
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsAbort");
        QVERIFY(LogLines(form).isEmpty());
        QVERIFY(messages.Errors.isEmpty());
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
    }

    void abortStopsTheRunAndKeepsTheSet()
    {
        RunFixture fixture;
        // The bytes are read before the window exists, to have the set file as it was before any
        // run.
        const QByteArray file = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        auto held = std::make_unique<HeldRuns>(form);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsBackup");
        // The abort arrives while the run is still held, so it takes effect before the first file
        // is copied. The check that a1 is missing from the target relies on this.
        Trigger(form, "JobsAbort");
        held.reset();
        WaitForRuns(form);

        SetData* alpha = Listed(form, QStringLiteral("Alpha"));
        QCOMPARE(alpha->Size, 7);
        QCOMPARE(alpha->Items[0].Size, 7);
        QCOMPARE(alpha->LastRun, OldLastRun);
        // The set file keeps what it had, and learns that the backup was stopped.
        SetData saved = fixture.ReadBack(QStringLiteral("Alpha"));
        QCOMPARE(saved.LastBackup.Outcome, QStringLiteral("stopped"));
        // Only the outcome of the last backup may differ. It is cleared in the copy already read,
        // then the old bytes are put back on disk and read through the same reader, so that ==
        // compares all the rest. The new state must be read before the file is overwritten.
        saved.LastBackup = {};
        fixture.folder.WriteFile(QStringLiteral("Alpha"), file);
        QVERIFY(saved == fixture.ReadBack(QStringLiteral("Alpha")));
        QCOMPARE(RowText(form, alpha).section(u'|', 1, 1), QStringLiteral("7"));
        // Only the last two lines are compared, as the log may hold others before them.
        QCOMPARE(LogLines(form).mid(LogLines(form).size() - 2), (QStringList{"Alpha: Aborted; the files done so far were backed up, the others keep their previous backup", "Alpha: Finished"}));
        QVERIFY2(form.RowOf(alpha)->toolTip(0).startsWith(QStringLiteral("Last run: Stopped")),
                 qPrintable(form.RowOf(alpha)->toolTip(0)));
        QVERIFY(!QFile::exists(fixture.folder.Path(QStringLiteral("target/Alpha/A/a1"))));
        QVERIFY(!Running(form, QStringLiteral("Alpha")));

        // The set can be run again, and this time it completes.
        RunToEnd(form, "JobsBackup");
        // The same set object takes the results of the second run, so an abort leaves nothing
        // behind that blocks or spoils the next one.
        QCOMPARE(alpha->Size, 600);
        QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
    }

    void runThatFailsKeepsTheSet_data()
    {
        QTest::addColumn<QStringList>("masks");
        QTest::addColumn<bool>("targetIsAFile");
        QTest::addColumn<bool>("sizesTaken");
        // The mask has an opening bracket that is never closed. The run fails before it has
        // measured anything, so even the sizes stay at their old values.
        QTest::newRow("invalid mask") << QStringList{"[a"} << false << false;
        // The run went through: what it measured is right, but LastRun stays for the next run.
        QTest::newRow("files not backed up") << QStringList{} << true << true;
    }
    void runThatFailsKeepsTheSet()
    {
        QFETCH(QStringList, masks);
        QFETCH(bool, targetIsAFile);
        QFETCH(bool, sizesTaken);
        RunFixture fixture;
        fixture.WriteSet(QStringLiteral("Alpha"), {fixture.folder.Path(QStringLiteral("data/A"))}, {}, masks);
        // With a file where the target folder should be, the copies fail, but the source can still
        // be read and measured.
        if (targetIsAFile)
            fixture.folder.MakeDataFile(QStringLiteral("target"), 1);  // no folder can be made below it
        const QByteArray file = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, QStringLiteral("Alpha"));

        RunToEnd(form, "JobsBackup");

        QVERIFY(LogLines(form).filter(QStringLiteral("Alpha: !!!")).size() >= 1);
        SetData* alpha = Listed(form, QStringLiteral("Alpha"));
        // 600 is what the source files add up to, 7 the old size written by the fixture.
        const qint64 size = sizesTaken ? 600 : 7;
        QCOMPARE(alpha->Size, size);
        QCOMPARE(alpha->LastRun, OldLastRun);
        const SetData saved = fixture.ReadBack(QStringLiteral("Alpha"));
        QCOMPARE(saved.Size, size);
        QCOMPARE(saved.Items[0].Size, size);
        QCOMPARE(DateTimeToText(saved.LastRun), DateTimeToText(OldLastRun));
        QCOMPARE(saved.LastBackup.Outcome, sizesTaken ? QStringLiteral("completedwithfailures") : QStringLiteral("failed"));
        // The stored failure is the log line without the set's name in front, so the prefix is
        // added before comparing. The !!! mark is part of what is stored.
        QCOMPARE(QStringLiteral("Alpha: ") + saved.LastBackup.FirstFailure, LogLines(form).filter(QStringLiteral("Alpha: !!!")).first());
        // The whole set can be compared with its old file only when no sizes were taken over. In
        // the other row the file rightly has new sizes.
        if (!sizesTaken) {
            SetData before = saved;
            before.LastBackup = {};
            fixture.folder.WriteFile(QStringLiteral("Alpha"), file);
            QVERIFY(before == fixture.ReadBack(QStringLiteral("Alpha")));
        }
        QCOMPARE(RowText(form, alpha).section(u'|', 1, 1), QString::number(size));
        QVERIFY(!Running(form, QStringLiteral("Alpha")));
        QVERIFY(form.UnattendedFailed());
        // Failures during a run go to the log and to UnattendedFailed. They must not raise an
        // error message, which would stop an unattended run.
        QVERIFY(messages.Errors.isEmpty());
    }

    // How the last backup ended is kept in the set file: shown again after a restart, and left as
    // it is by Calculate Size, also when that succeeds after a failed backup.
    void outcomeKeptAcrossRestartAndCalculateSize()
    {
        RunFixture fixture;
        fixture.folder.MakeDataFile(QStringLiteral("target"), 1);  // no folder can be made below it
        QString tip;
        {
            // This window lives in a block of its own, so it is gone before the next one opens on
            // the same program folder, as after a restart.
            TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
            Select(form, QStringLiteral("Alpha"));
            RunToEnd(form, "JobsBackup");
            SetData* alpha = Listed(form, QStringLiteral("Alpha"));
            QCOMPARE(alpha->LastBackup.Outcome, QStringLiteral("completedwithfailures"));
            QVERIFY(alpha->LastBackup.Failures > 0);
            // This is a copy and not a reference, so it keeps the backup's outcome whatever
            // Calculate Size does to the set.
            const BackupOutcome failed = alpha->LastBackup;
            RunToEnd(form, "JobsCalcSize");
            QVERIFY(alpha->LastBackup == failed);
            QVERIFY(fixture.ReadBack(QStringLiteral("Alpha")).LastBackup == failed);
            QVERIFY2(form.RowOf(alpha)->toolTip(0).contains(failed.FirstFailure), qPrintable(form.RowOf(alpha)->toolTip(0)));
        }
        // The second window has made no run, so what it shows about the last backup can only come
        // from the set file.
        TMainForm again(fixture.folder.ProgramFile(), OnlyProgram);
        SetData* alpha = Listed(again, QStringLiteral("Alpha"));
        tip = again.RowOf(alpha)->toolTip(0);
        // The text is cut off before any plural ending, so it fits one failure as well as several.
        // After a restart it begins with Last backup, while a run in the same session is shown as
        // Last run.
        QVERIFY2(tip.startsWith(QStringLiteral("Last backup: Completed with %1 failure").arg(alpha->LastBackup.Failures)), qPrintable(tip));
        QVERIFY2(tip.contains(alpha->LastBackup.FirstFailure), qPrintable(tip));
        QVERIFY(!again.RowOf(alpha)->icon(0).isNull());
        // A set never backed up shows no mark.
        QVERIFY(again.RowOf(Listed(again, QStringLiteral("Bravo")))->icon(0).isNull());
    }

    void setFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inTheWay");
        // In the first row a folder already bears the name the set file would get. In the second
        // the slash in the set's name makes it useless as a file name, so nothing needs to be put
        // in the way.
        QTest::newRow("a folder where the file goes") << "Gamma" << "Gamma.ini";
        QTest::newRow("a name that is no file name") << "Ga/mma" << "";
    }
    void setFileThatCannotBeWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, inTheWay);
        RunFixture fixture;
        // The set is stored under the harmless name g. It can be loaded and run that way, and the
        // trouble starts only when it is saved under its own name.
        fixture.WriteSet(name, {fixture.folder.Path(QStringLiteral("data/B"))}, {}, {}, QStringLiteral("g"));
        if (!inTheWay.isEmpty())
            fixture.folder.MakeFolder(inTheWay);
        CapturedMessages messages;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        Select(form, name);

        RunToEnd(form, "JobsBackup");

        QCOMPARE(messages.Errors.size(), 1);
        QVERIFY2(messages.Errors.first().contains(name), qPrintable(messages.Errors.first()));
        QVERIFY(LogLines(form).contains(name + QStringLiteral(": Finished")));
        QVERIFY(!Running(form, name));
        // The results did not reach the file the set was loaded from: it still has the old 7.
        QCOMPARE(fixture.ReadBack(QStringLiteral("g")).Size, 7);

        // The program goes on: another set runs and saves as usual.
        Select(form, QStringLiteral("Bravo"));
        RunToEnd(form, "JobsBackup");
        QCOMPARE(fixture.ReadBack(QStringLiteral("Bravo")).Size, 50);
        // The count is still 1, so the failed save of the first set is not reported again when
        // another one is saved.
        QCOMPARE(messages.Errors.size(), 1);
    }

    void closingDuringARunAsks_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop and quit") << true;
        QTest::newRow("keep running") << false;
    }
    void closingDuringARunAsks()
    {
        QFETCH(bool, stop);
        RunFixture fixture;
        const QByteArray file = fixture.folder.ReadFile(QStringLiteral("Alpha"));
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        int asked = 0;
        // The question is replaced by a callback that counts how often it is asked and gives the
        // row's answer.
        form.AskStopRuns = [&] { ++asked; return stop; };
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto held = std::make_unique<HeldRuns>(form);
        Select(form, QStringLiteral("Alpha"));
        Trigger(form, "JobsBackup");

        Trigger(form, "FileExit");

        QCOMPARE(asked, 1);
        // The window stays until the run has ended, whatever the answer.
        QVERIFY(form.isVisible());
        QVERIFY(Running(form, QStringLiteral("Alpha")));
        // The run must be let go before the wait, and only after the checks above, which need it
        // to be still running.
        held.reset();
        WaitForRuns(form);
        QCOMPARE(LogLines(form).last(), QStringLiteral("Alpha: Finished"));
        if (stop) {
            // The run was stopped through its closing steps; then the program quit.
            QTRY_VERIFY(!form.isVisible());
            QVERIFY(!LogLines(form).filter(QStringLiteral("Alpha: Aborted")).isEmpty());
            // The set keeps what it had, and learns that its backup was stopped.
            SetData saved = fixture.ReadBack(QStringLiteral("Alpha"));
            QCOMPARE(saved.LastBackup.Outcome, QStringLiteral("stopped"));
            // As in the abort test, the outcome is cleared and the old file read back, so
            // everything else in the set is compared in one step.
            saved.LastBackup = {};
            fixture.folder.WriteFile(QStringLiteral("Alpha"), file);
            QVERIFY(saved == fixture.ReadBack(QStringLiteral("Alpha")));
        } else {
            QVERIFY(form.isVisible());
            // The answer was to keep running, so the run went on to its normal end and its size
            // was saved.
            QCOMPARE(fixture.ReadBack(QStringLiteral("Alpha")).Size, 600);
            // Nothing runs now: closing asks nothing more.
            Trigger(form, "FileExit");
            QVERIFY(!form.isVisible());
            // Still one question in all: the second exit found nothing running and closed at once.
            QCOMPARE(asked, 1);
        }
    }
};

QTEST_MAIN(RunCommandsTest)
#include "test_runcommands.moc"
