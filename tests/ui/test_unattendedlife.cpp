// The window's unattended side: a schedule set in the set properties and installed in a real crontab
// of a test user, read back by the next window and gone with the set; age marks from chosen last
// runs under hand-written timers; each run's log file and Show Log; and the real program, run as a
// scheduler runs it, raising notices on a private session bus and running the failure command.
#include "support_dialogs.h"
#include "support_runfixture.h"

#include "platform/DateTimeText.h"
#include "platform/SetLogFile.h"
#include "schedule/Scheduler.h"
#include "support/support_notices.h"
#include "ui/FRMainUnit.h"
#include "ui/SetLogViewer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <unistd.h>

namespace {

// Positions in ListView1, counted from 0; a column added before them in the form shifts both.
constexpr int NextRunColumn = 7;
constexpr int LastGoodColumn = 8;

// Gives back standard output only: exit code and error text are dropped, so a command that fails
// or can't start looks like one that printed nothing.
QString Output(const QStringList& command, const QByteArray& input = {})
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.write(input);
    // End of input is what lets "crontab -" stop reading and install the table.
    process.closeWriteChannel();
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Matches the text of column 0 exactly and returns nullptr when no row has it, so check the result
// unless the row is known to exist.
QTreeWidgetItem* RowNamed(TMainForm& form, const QString& name)
{
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

// A missing file and an empty one both give an empty string, which lets a caller poll for a file
// that is still to be written.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class UnattendedLifeTest : public QObject {
    Q_OBJECT
private slots:
    void scheduleFromTheWindowInARealCrontab()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("crontab")).isEmpty())
            QSKIP("crontab is not installed (Debian package cron)");
        if (geteuid() != 0)
            QSKIP("needs root to make a test user and edit its crontab with crontab -u");
        const QString user = QStringLiteral("ferrilo-uitest");
        Output({"useradd", "--no-create-home", user});
        const QStringList crontab{"crontab", "-u", user};
        // Declared before the first check so that a failing QVERIFY, which returns from the
        // function, still cleans up. The crontab goes first, because "crontab -u" needs the user
        // to exist.
        const auto cleanUp = qScopeGuard([&] {
            Output(crontab + QStringList{"-r"});
            Output({"userdel", user});
        });
        // A line that is not the program's; the last comparison of this test expects it back
        // unchanged and alone.
        Output(crontab + QStringList{"-"}, "0 5 * * * /usr/bin/true\n");
        RunFixture fixture;
        // "false" exits nonzero whatever its arguments, so systemctl never appears to work here
        // and the schedule is expected in the crontab instead.
        const auto useCrontab = [&] {
            SchedulerSetup setup;
            setup.Systemctl = {QStringLiteral("false")};
            setup.Crontab = crontab;
            return std::make_unique<Scheduler>(setup, fixture.folder.ProgramFile());
        };
        CapturedMessages messages;
        {
            TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
            form.MakeScheduler = useCrontab;
            form.FormShow();
            Select(form, QStringLiteral("Alpha"));
            // Takes the place of the modal loop: it works the dialog's widgets by object name and
            // returns the result code a user's click would have given.
            form.ExecDialog = [](QDialog& dialog) {
                dialog.findChild<QRadioButton*>(QStringLiteral("ScheduleWeekdaysBtn"))->setChecked(true);
                dialog.findChild<QCheckBox*>(QStringLiteral("ScheduleMonBox"))->setChecked(true);
                dialog.findChild<QCheckBox*>(QStringLiteral("ScheduleFriBox"))->setChecked(true);
                dialog.findChild<QTimeEdit*>(QStringLiteral("ScheduleTimeEdit"))->setTime(QTime(2, 15));
                return int(QDialog::Accepted);
            };
            Trigger(form, "JobsEdit");
            QVERIFY(messages.Errors.isEmpty());
            // Cron puts minutes before hours and counts Monday as 1, so 02:15 on Monday and Friday
            // reads "15 2 * * 1,5". The line breaks on both sides show that it is a whole line of
            // its own.
            QVERIFY(Output(crontab + QStringList{"-l"}).contains(
                QStringLiteral("\n15 2 * * 1,5 '%1' '-set=Alpha'\n").arg(fixture.folder.ProgramFile())));
            QTreeWidgetItem* row = RowNamed(form, QStringLiteral("Alpha"));
            QCOMPARE(row->toolTip(NextRunColumn), QStringLiteral("Mon, Fri at 02:15"));
            QVERIFY(row->text(NextRunColumn).contains(QStringLiteral("02:15")));
        }
        // A hand edit of the time is what the next window shows; a rename moves the line; Delete
        // removes it and leaves the user's own line.
        Output(crontab + QStringList{"-"},
               Output(crontab + QStringList{"-l"}).replace(QStringLiteral("15 2 * * 1,5"), QStringLiteral("0 7 * * *")).toUtf8());
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        // Has to be set before FormShow, as the row's tooltip is compared straight afterwards.
        form.MakeScheduler = useCrontab;
        form.FormShow();
        QCOMPARE(RowNamed(form, QStringLiteral("Alpha"))->toolTip(NextRunColumn), QStringLiteral("Daily at 07:00"));
        Select(form, QStringLiteral("Alpha"));
        bool dailyShown = false;
        // QVERIFY returns without a value and so can't be used in a lambda that returns int; the
        // button's state is carried out and checked after Trigger.
        form.ExecDialog = [&dailyShown](QDialog& dialog) {
            dailyShown = dialog.findChild<QRadioButton*>(QStringLiteral("ScheduleDailyBtn"))->isChecked();
            // The name holds two awkward characters: a quote, special to the shell, and a percent
            // sign, special to cron.
            dialog.findChild<QLineEdit*>(QStringLiteral("SetNameEdit"))->setText(QStringLiteral("Alpha's 100%"));
            return int(QDialog::Accepted);
        };
        Trigger(form, "JobsEdit");
        QVERIFY(dailyShown);
        QString listed = Output(crontab + QStringList{"-l"});
        // Undoing the C++ escapes, the crontab holds '-set=Alpha'\''s 100\%'. The quoting closes,
        // adds an escaped quote and opens again; the backslash before % is there because cron
        // turns a bare % into a line break.
        QVERIFY(listed.contains(QStringLiteral("0 7 * * * '%1' '-set=Alpha'\\''s 100\\%'").arg(fixture.folder.ProgramFile())));
        // Only the old line can match: in the renamed one, more text follows the quote after
        // Alpha.
        QVERIFY(!listed.contains(QStringLiteral("'-set=Alpha'\n")));
        form.ExecDialog = [](QDialog&) { return int(QDialog::Accepted); };
        Select(form, QStringLiteral("Alpha's 100%"));
        Trigger(form, "JobsDelete");
        QCOMPARE(Output(crontab + QStringList{"-l"}), QStringLiteral("0 5 * * * /usr/bin/true\n"));
        QVERIFY(messages.Errors.isEmpty());
    }

    void ageMarksFromLastRunsAndInstalledTimers()
    {
        // One set per row; an empty mark means no tooltip, no icon and no line in the notice.
        struct Case {
            const char* name;
            double daysAgo;  // -1: never backed up
            const char* calendar;  // empty: not scheduled
            const char* mark;
        };
        // The rows bracket the age at which a scheduled set is marked. Daily1 is 1.5 intervals old
        // and Weekly 10/7, about 1.4, and both stay unmarked; Hourly is 0.6 days, or 14.4 hours,
        // which is 2.4 intervals of 6 hours, and is marked. Ages are cut to whole units: 14.4
        // hours reads "14 hours". Unscheduled has no interval to be late against.
        const Case cases[] = {
            {"Daily3", 3.2, "*-*-* 01:00:00", "No good backup for 3 days"},
            {"Daily1", 1.5, "*-*-* 01:00:00", ""},
            {"Weekly", 10, "Mon 01:00", ""},
            {"Unscheduled", 100, "", ""},
            {"NeverRun", -1, "*-*-* 0/6:00:00", "No good backup yet"},
            {"Hourly", 0.6, "*-*-* 0/6:00:00", "No good backup for 14 hours"},
        };
        ProgramFolder folder;
        QTemporaryDir units;
        QFile answering(units.filePath(QStringLiteral("systemctl")));
        QVERIFY(answering.open(QIODevice::WriteOnly));
        answering.write("#!/bin/sh\nexit 0\n");
        // Closed before use, because Linux refuses to execute a file that is still open for
        // writing.
        answering.close();
        answering.setPermissions(answering.permissions() | QFileDevice::ExeOwner);
        for (const Case& c : cases) {
            HandMadeSet set;
            set.Name = QString::fromUtf8(c.name);
            set.Target = folder.Path(QStringLiteral("target"));
            // Date-times are numbers counted in days, so 1.5 takes off 36 hours. A negative
            // daysAgo leaves LastRun at its default.
            if (c.daysAgo >= 0)
                set.LastRun = DateTimeToText(NowAsDateTime() - c.daysAgo);
            folder.WriteFile(set.Name, set.Text());
            // Tests the first character, so an empty calendar writes no timer file. The QFile
            // closes at the end of this block, before the window reads the folder.
            if (*c.calendar) {
                QFile timer(units.filePath(QStringLiteral("ferrilo-%1.timer").arg(set.Name)));
                QVERIFY(timer.open(QIODevice::WriteOnly));
                timer.write(QByteArray("[Timer]\nOnCalendar=") + c.calendar + "\nPersistent=true\n");
            }
        }
        CapturedMessages messages;
        // Started as a click on a notice starts it: the set it names is selected.
        TMainForm form(folder.ProgramFile(), {folder.ProgramFile(), QStringLiteral("-select=Weekly")});
        form.MakeScheduler = [&] {
            SchedulerSetup setup;
            setup.UnitFolder = units.path();
            setup.Systemctl = {answering.fileName()};
            return std::make_unique<Scheduler>(setup, folder.ProgramFile());
        };
        form.FormShow();
        QVERIFY(form.CurrentSet);
        QCOMPARE(form.CurrentSet->Name, QStringLiteral("Weekly"));
        QStringList expectedNotice;
        for (const Case& c : cases) {
            QTreeWidgetItem* row = RowNamed(form, QString::fromUtf8(c.name));
            QVERIFY(row);
            QCOMPARE(row->toolTip(LastGoodColumn), QString::fromUtf8(c.mark));
            // Both sides are true for an empty mark, so a missing icon fails as surely as an
            // unwanted one.
            QCOMPARE(row->icon(LastGoodColumn).isNull(), !*c.mark);
            QCOMPARE(row->text(NextRunColumn).isEmpty(), !*c.calendar);
            if (*c.mark)
                expectedNotice.append(QString::fromUtf8(c.name) + QStringLiteral(": ") + QString::fromUtf8(c.mark));
        }
        QCOMPARE(RowNamed(form, QStringLiteral("NeverRun"))->text(LastGoodColumn), QStringLiteral("never"));
        QCOMPARE(RowNamed(form, QStringLiteral("Daily3"))->text(LastGoodColumn), QStringLiteral("3 days"));
        // Said once, at start, naming every marked set.
        QCOMPARE(messages.Notices.size(), 1);
        for (const QString& line : expectedNotice)
            QVERIFY2(messages.Notices.first().contains(line), qPrintable(line));
    }

    void runsAreKeptInTheSetsLogFileAndShown()
    {
        RunFixture fixture;
        // The source folder does not exist, which makes the run log "!!!" lines.
        fixture.WriteSet(QStringLiteral("Broken"), {fixture.folder.Path(QStringLiteral("data/missing"))});
        QTemporaryDir state;
        TMainForm form(fixture.folder.ProgramFile(), OnlyProgram);
        form.SetLogFolderPath = state.path();
        Select(form, QStringLiteral("Broken"));
        // Two runs show that the second is appended: the log must hold two Starting lines.
        RunToEnd(form, "JobsBackup");
        RunToEnd(form, "JobsBackup");
        const QString log = ReadText(SetLogFilePath(state.path(), QStringLiteral("Broken")));
        // Every line needs its own stamp and set name, as in "2001-02-03 04:05:06 Broken: ".
        const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Broken: "));
        const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(QStringLiteral("Broken: Starting")).size(), 2);
        QVERIFY(!lines.filter(QStringLiteral("Broken: !!!")).isEmpty());
        for (const QString& line : lines)
            QVERIFY2(dated.match(line).hasMatch(), qPrintable(line));
        // Qt reports the owner's rights a second time as the User flags when the owner is the
        // current user, so these four together are mode 0600; a group or other bit fails the
        // comparison.
        QVERIFY(QFile::permissions(SetLogFilePath(state.path(), QStringLiteral("Broken"))) ==
                (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));

        QString shown;
        QString atFailure;
        // Copies the texts out while the viewer is open. Any other dialog is rejected and leaves
        // them empty, which fails the checks below.
        form.ExecDialog = [&](QDialog& dialog) {
            auto* viewer = qobject_cast<TSetLogViewer*>(&dialog);
            if (!viewer)
                return int(QDialog::Rejected);
            auto* text = viewer->findChild<QPlainTextEdit*>(QStringLiteral("SetLogText"));
            shown = text->toPlainText();
            if (viewer->NextFailure())
                atFailure = text->textCursor().block().text();
            return int(QDialog::Rejected);
        };
        Trigger(form, "JobsShowLog");
        QCOMPARE(shown.trimmed(), log.trimmed());
        QVERIFY(atFailure.contains(QStringLiteral("Broken: !!!")));
    }

    // The program as a scheduler starts it, with a private session bus and a state folder of its own.
    void unattendedFailuresRaiseNoticesAndRunTheFailureCommand()
    {
        PrivateSessionBus bus;
        if (bus.Address().isEmpty())
            QSKIP("dbus-daemon could not be started (Debian package dbus-daemon)");
        // Registered before the program starts, so that there is a receiver on the bus when the
        // first notice is sent.
        NoticeCatcher catcher(bus.Address());
        QVERIFY(catcher.Registered());
        RunFixture fixture;
        QTemporaryDir state;
        const QString program = fixture.folder.ProgramFile();
        // No argument names the folder of the sets, so the program is run from a copy at the
        // fixture's own program path.
        QVERIFY(QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program));
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        // The space in the file name tests that the quotes in the onfailure line are respected.
        const QString out = state.filePath(QStringLiteral("failure env"));
        // The argument after the sh -c script becomes $0, the file to write. Sorting fixes the
        // order of the variables for the comparison below.
        fixture.WriteSet(QStringLiteral("Broken"), {fixture.folder.Path(QStringLiteral("data/missing"))},
                         QStringLiteral("onfailure=/bin/sh -c 'env | grep ^FERRILO_ | sort > \"$0\"' '%1'\n").arg(out));

        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Keeps the notices off the user's real desktop and brings them to the catcher.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        run.setProcessEnvironment(environment);
        run.setStandardInputFile(QProcess::nullDevice());
        // An unknown set, a failing one and a good one, in that order: the exit code must be 1
        // although the last set succeeds.
        run.start(program, {QStringLiteral("-set=Nope"), QStringLiteral("-set=Broken"), QStringLiteral("-set=Bravo")});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 1);
        const QStringList output = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

        QVERIFY(catcher.WaitForNotices(2));
        const QList<CaughtNotice> notices = catcher.Notices();
        QCOMPARE(notices.size(), 2);  // Bravo's good run raises none
        QCOMPARE(notices[0].Summary, QStringLiteral("Backup of Nope did not run"));
        // The notice body is markup, hence the escaped quotes here and toHtmlEscaped below.
        QCOMPARE(notices[0].Body, QStringLiteral("There is no set named &quot;Nope&quot;."));
        // value(0) gives an empty string when nothing matches, where indexing would be out of
        // range.
        const QString firstFailure = output.filter(QStringLiteral("Broken: !!!")).value(0);
        QVERIFY(!firstFailure.isEmpty());
        QCOMPARE(notices[1].Summary, QStringLiteral("Backup of Broken completed with failures"));
        QCOMPARE(notices[1].Body, firstFailure.toHtmlEscaped());

        // Polls for content, not for the file: the shell creates it on redirection, before sort
        // has written anything.
        QTRY_VERIFY_WITH_TIMEOUT(!ReadText(out).isEmpty(), 10000);
        QCOMPARE(ReadText(out), QStringLiteral("FERRILO_FAILURE=%1\nFERRILO_OUTCOME=CompletedWithFailures\n"
                                               "FERRILO_SET=Broken\n").arg(firstFailure));
        // The log file holds what standard output showed, dated.
        const QString log = ReadText(state.filePath(QStringLiteral("ferrilo/Broken.log")));
        // The state folder is new, so the log holds this run alone and its line count must equal
        // that of the set's output.
        QCOMPARE(log.count(u'\n'), output.filter(QStringLiteral("Broken: ")).size());
        QVERIFY(log.contains(firstFailure + u'\n'));
    }
};

QTEST_MAIN(UnattendedLifeTest)
#include "test_unattendedlife.moc"
