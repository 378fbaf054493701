// Schedules as the system's schedulers hold them: systemd unit names and texts, crontab lines run by
// a real /bin/sh, our crontab block beside the user's own lines, and a real crontab of a test user.
#include "platform/Error.h"
#include "schedule/CrontabBlock.h"
#include "schedule/Scheduler.h"
#include "schedule/SystemdUnits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

Schedule Daily(int hour, int minute)
{
    Schedule s;
    s.What = Schedule::Daily;
    s.Hour = hour;
    s.Minute = minute;
    return s;
}

Schedule OnDays(int days, int hour, int minute)
{
    Schedule s = Daily(hour, minute);
    s.What = Schedule::Weekdays;
    s.Days = days;
    return s;
}

Schedule EveryHours(int hours, int minute)
{
    Schedule s;
    s.What = Schedule::Hourly;
    s.Hours = hours;
    s.Minute = minute;
    return s;
}

QString Output(const QString& program, const QStringList& arguments, const QByteArray& input = {},
               int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(20000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Names a user may give a set that must not change the command that runs it.
const QStringList OddNames = {
    QStringLiteral("Docs"),
    QStringLiteral("My Docs"),
    QStringLiteral("it's \"quoted\""),
    QStringLiteral("50% $HOME `id` $(id) ; rm -rf x"),
    QStringLiteral("back\\slash -dash .dot"),
    QStringLiteral(".hidden"),
    QStringLiteral("naïve ünïcode"),
};

const char* const UserCrontab = "MAILTO=me@example.org\n"
                                "# my own job\n"
                                "0 5 * * * /usr/bin/true  %not ours\n";

}  // namespace

class SchedulesTest : public QObject {
    Q_OBJECT
private slots:
    void unitNamesEscapeAsSystemdEscapeDoes()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-escape"));
        for (const QString& name : OddNames + QStringList{QStringLiteral("a-b"), QStringLiteral("x:y_z.1")}) {
            const QString escaped = SystemdEscape(name);
            QCOMPARE(SystemdUnescape(escaped).value_or(QString()), name);
            QCOMPARE(SetOfTimerFile(UnitBaseName(name) + QStringLiteral(".timer")).value_or(QString()), name);
            if (!tool.isEmpty())
                QCOMPARE(escaped, Output(tool, {QStringLiteral("--"), name}).trimmed());
        }
        QVERIFY(!SetOfTimerFile(QStringLiteral("ferrilo-a\\x2zb.timer")));
        QVERIFY(!SetOfTimerFile(QStringLiteral("other-Docs.timer")));
        QVERIFY_THROWS_EXCEPTION(Error, UnitBaseName(QString(300, u'x')));
    }

    void serviceRunsTheProgramWithTheExactName()
    {
        const QString text = ServiceUnitText(QStringLiteral("/opt/my apps/ferrilo"),
                                             QStringLiteral("50% \"$HOME\" \\ x\ny"));
        QCOMPARE(text, QStringLiteral("[Unit]\nDescription=Ferrilo backup of the set 50%% \"$HOME\" ? x?y\n\n"
                                      "[Service]\nType=oneshot\n"
                                      "ExecStart=\"/opt/my apps/ferrilo\" \"-set=50%% \\\"$$HOME\\\" \\\\ x\\x0ay\"\n"
                                      "KillMode=process\n"));
    }

    void timersReadBackAsWritten_data()
    {
        QTest::addColumn<Schedule>("schedule");
        QTest::addColumn<QString>("calendar");
        QTest::newRow("daily") << Daily(1, 30) << "*-*-* 01:30:00";
        QTest::newRow("weekdays") << OnDays(0b1010101, 23, 5) << "Mon,Wed,Fri,Sun *-*-* 23:05:00";
        QTest::newRow("every 4 hours") << EveryHours(4, 15) << "*-*-* 0/4:15:00";
    }
    void timersReadBackAsWritten()
    {
        QFETCH(Schedule, schedule);
        QFETCH(QString, calendar);
        const QString timer = TimerUnitText(QStringLiteral("Docs"), schedule);
        QVERIFY(timer.contains(QStringLiteral("\nOnCalendar=") + calendar + u'\n'));
        QVERIFY(timer.contains(QStringLiteral("\nPersistent=true\n")));
        QVERIFY(timer.contains(QStringLiteral("\nWantedBy=timers.target\n")));
        QCOMPARE(ScheduleOfTimer(timer), schedule);
    }

    void handEditedTimersAndCrontabLinesAreRead_data()
    {
        QTest::addColumn<QString>("timing");   // OnCalendar= value
        QTest::addColumn<QString>("cron");     // the five fields of a crontab line
        QTest::addColumn<Schedule>("schedule");
        QTest::newRow("range of days") << "Mon..Fri 07:15" << "15 7 * * 1-5" << OnDays(0b0011111, 7, 15);
        QTest::newRow("every day listed") << "Mon..Sun *-*-* 6:00:00" << "0 6 * * 0-6" << Daily(6, 0);
        QTest::newRow("sunday") << "Sun 12:00" << "0 12 * * 0" << OnDays(0b1000000, 12, 0);
        Schedule other;
        other.What = Schedule::Other;
        other.Text = QStringLiteral("weekly");
        QTest::newRow("not our form") << "weekly" << "0 0 1 * *" << other;
    }
    void handEditedTimersAndCrontabLinesAreRead()
    {
        QFETCH(QString, timing);
        QFETCH(QString, cron);
        QFETCH(Schedule, schedule);
        QCOMPARE(ScheduleOfTimer(QStringLiteral("[Timer]\nOnCalendar=") + timing + u'\n'), schedule);
        const QString crontab = CrontabBlockBegin + u'\n' + cron + QStringLiteral(" '/p/ferrilo' '-set=Docs'\n") +
                                CrontabBlockEnd + u'\n';
        Schedule fromCron = schedule;
        if (schedule.What == Schedule::Other)
            fromCron.Text = cron;
        QCOMPARE(SchedulesInCrontab(crontab).at(QStringLiteral("Docs")), fromCron);
    }

    // The crontab line's command, as cron hands it to /bin/sh, gives the program exactly its name.
    void crontabLinesRunTheExactNameThroughTheShell()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("my 'prog' 100%"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\0' \"$@\"\n");
        script.close();
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        for (const QString& name : OddNames) {
            const QString line = CrontabLine(program, name, Daily(1, 30));
            QVERIFY(line.startsWith(QStringLiteral("30 1 * * * ")));
            QString command = line.mid(QStringLiteral("30 1 * * * ").size());
            // Cron's step: "\%" becomes '%'; a bare '%' would cut the command.
            QVERIFY(!command.contains(QRegularExpression(QStringLiteral("[^\\\\]%"))));
            command.replace(QStringLiteral("\\%"), QStringLiteral("%"));
            QCOMPARE(Output(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}),
                     QStringLiteral("-set=") + name + QChar(u'\0'));
            QCOMPARE(SchedulesInCrontab(CrontabWithLine(QString(), name, line)).at(name), Daily(1, 30));
        }
        QVERIFY_THROWS_EXCEPTION(Error, CrontabLine(program, QStringLiteral("two\nlines"), Daily(1, 30)));
    }

    void crontabBlockKeepsEveryOtherLine()
    {
        QString crontab = QString::fromUtf8(UserCrontab);
        crontab = CrontabWithLine(crontab, QStringLiteral("Docs"), CrontabLine("/p/f", "Docs", Daily(1, 30)));
        crontab = CrontabWithLine(crontab, QStringLiteral("Pics"), CrontabLine("/p/f", "Pics", EveryHours(6, 0)));
        crontab += QStringLiteral("# a line of the user's after our block\n");
        crontab = CrontabWithLine(crontab, QStringLiteral("Docs"), CrontabLine("/p/f", "Docs", OnDays(1, 2, 0)));
        const auto schedules = SchedulesInCrontab(crontab);
        QCOMPARE(schedules.size(), std::size_t(2));
        QCOMPARE(schedules.at(QStringLiteral("Docs")), OnDays(1, 2, 0));
        QCOMPARE(schedules.at(QStringLiteral("Pics")), EveryHours(6, 0));
        QVERIFY(crontab.startsWith(QString::fromUtf8(UserCrontab) + CrontabBlockBegin + u'\n'));
        QVERIFY(crontab.endsWith(CrontabBlockEnd + QStringLiteral("\n# a line of the user's after our block\n")));

        crontab = CrontabWithLine(crontab, QStringLiteral("Docs"), QString());
        crontab = CrontabWithLine(crontab, QStringLiteral("Pics"), QString());
        QCOMPARE(crontab, QString::fromUtf8(UserCrontab) + QStringLiteral("# a line of the user's after our block\n"));
    }

    void nextRunsAndLongestGaps()
    {
        const QDateTime monday(QDate(2026, 12, 14), QTime(10, 0));  // a Monday
        QCOMPARE(NextRun(Daily(9, 0), monday), QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        QCOMPARE(NextRun(Daily(10, 1), monday), QDateTime(QDate(2026, 12, 14), QTime(10, 1)));
        QCOMPARE(NextRun(OnDays(0b0000001, 10, 0), monday), QDateTime(QDate(2026, 12, 21), QTime(10, 0)));
        QCOMPARE(NextRun(EveryHours(5, 30), monday), QDateTime(QDate(2026, 12, 14), QTime(10, 30)));
        QCOMPARE(NextRun(EveryHours(5, 0), QDateTime(QDate(2026, 12, 14), QTime(21, 0))),
                 QDateTime(QDate(2026, 12, 15), QTime(0, 0)));
        QCOMPARE(LongestGapSeconds(Daily(1, 0)), 86400);
        QCOMPARE(LongestGapSeconds(OnDays(0b0010001, 1, 0)), 4 * 86400);  // Monday to Friday
        QCOMPARE(LongestGapSeconds(EveryHours(6, 0)), 6 * 3600);
    }

    // systemctl stands in by a script that records its calls: the unit files are real and checked.
    void unitsAreWrittenEnabledAndRemoved()
    {
        QTemporaryDir dir;
        const QString calls = dir.filePath(QStringLiteral("calls"));
        const QString systemctl = dir.filePath(QStringLiteral("systemctl"));
        QFile script(systemctl);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(calls).toUtf8());
        script.close();
        QFile::setPermissions(systemctl, QFile::permissions(systemctl) | QFileDevice::ExeOwner);

        SchedulerSetup setup;
        setup.UnitFolder = dir.filePath(QStringLiteral("units"));
        setup.Systemctl = {systemctl, QStringLiteral("--user")};
        Scheduler scheduler(setup, QStringLiteral("/opt/ferrilo/ferrilo"));
        QCOMPARE(scheduler.Active(), Scheduler::Systemd);
        const QString name = QStringLiteral("My Docs");
        scheduler.Install(name, Daily(1, 30));
        scheduler.Install(name, EveryHours(3, 0));
        QCOMPARE(scheduler.Installed().at(name), EveryHours(3, 0));
        const QString base = setup.UnitFolder + QStringLiteral("/ferrilo-My\\x20Docs");
        QFile service(base + QStringLiteral(".service"));
        QVERIFY(service.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(service.readAll()), ServiceUnitText(QStringLiteral("/opt/ferrilo/ferrilo"), name));

        // A hand edit of the timer is what the window shows.
        QFile timer(base + QStringLiteral(".timer"));
        QVERIFY(timer.open(QIODevice::WriteOnly));
        timer.write("[Timer]\nOnCalendar=Sat 08:00\nPersistent=true\n");
        timer.close();
        QCOMPARE(scheduler.Installed().at(name), OnDays(0b0100000, 8, 0));

        scheduler.Remove(name);
        QVERIFY(!QFile::exists(base + QStringLiteral(".timer")));
        QVERIFY(!QFile::exists(base + QStringLiteral(".service")));
        QVERIFY(scheduler.Installed().empty());
        QFile log(calls);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString unit = QStringLiteral("ferrilo-My\\x20Docs.timer");
        QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{"--user show --property=Version", "--user daemon-reload", "--user enable " + unit,
                              "--user restart " + unit, "--user daemon-reload", "--user enable " + unit,
                              "--user restart " + unit, "--user disable --now " + unit, "--user daemon-reload"}));
    }

    void realSystemdUserInstance()
    {
        int code = -1;
        Output(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show"),
                                             QStringLiteral("--property=Version")}, {}, &code);
        if (code != 0)
            QSKIP("no systemd user instance answers here (systemctl --user show fails): timers are checked by "
                  "their unit files only");
        // Runtime units ($XDG_RUNTIME_DIR/systemd/user) leave the user's own unit folder alone.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            QSKIP("a systemd user instance answers, but XDG_RUNTIME_DIR is not set");
        SchedulerSetup setup = SchedulerSetup::ForUser();
        setup.UnitFolder = runtime + QStringLiteral("/systemd/user");
        setup.Crontab.clear();
        Scheduler scheduler(setup, QStringLiteral("/bin/true"));
        const QString name = QStringLiteral("ferrilo test %1").arg(QCoreApplication::applicationPid());
        const QString timer = UnitBaseName(name) + QStringLiteral(".timer");
        scheduler.Install(name, Daily(3, 0));
        const auto cleanUp = qScopeGuard([&] { scheduler.Remove(name); });
        QCOMPARE(scheduler.Installed().at(name), Daily(3, 0));
        QCOMPARE(Output(QStringLiteral("systemctl"), {"--user", "is-active", timer}).trimmed(), QStringLiteral("active"));
        scheduler.Remove(name);
        QVERIFY(!scheduler.Installed().count(name));
        Output(QStringLiteral("systemctl"), {"--user", "is-active", timer}, {}, &code);
        QVERIFY(code != 0);
    }

    // The real crontab command on a test user's crontab: install, read back, change, remove, and the
    // user's own lines left as they were.
    void realCrontabOfATestUser()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("crontab")).isEmpty())
            QSKIP("crontab is not installed (Debian package cron)");
        if (geteuid() != 0)
            QSKIP("needs root to make a test user and edit its crontab with crontab -u");
        const QString user = QStringLiteral("ferrilo-crontest");
        Output(QStringLiteral("useradd"), {QStringLiteral("--no-create-home"), user});
        const auto cleanUp = qScopeGuard([&] {
            Output(QStringLiteral("crontab"), {QStringLiteral("-u"), user, QStringLiteral("-r")});
            Output(QStringLiteral("userdel"), {user});
        });
        const QStringList crontab{QStringLiteral("crontab"), QStringLiteral("-u"), user};
        int code = -1;
        Output(crontab[0], crontab.mid(1) + QStringList{"-"}, UserCrontab, &code);
        QCOMPARE(code, 0);

        SchedulerSetup setup;
        setup.UnitFolder = QStringLiteral("/nonexistent/ferrilo-units");
        setup.Systemctl = {QStringLiteral("false")};
        setup.Crontab = crontab;
        Scheduler scheduler(setup, QStringLiteral("/opt/ferrilo/ferrilo"));
        QCOMPARE(scheduler.Active(), Scheduler::Cron);
        const QString odd = QStringLiteral("it's 100% $HOME");
        scheduler.Install(QStringLiteral("Docs"), Daily(1, 30));
        scheduler.Install(odd, EveryHours(2, 45));
        scheduler.Install(QStringLiteral("Docs"), OnDays(0b0011111, 6, 0));
        auto installed = scheduler.Installed();
        QCOMPARE(installed.size(), std::size_t(2));
        QCOMPARE(installed.at(QStringLiteral("Docs")), OnDays(0b0011111, 6, 0));
        QCOMPARE(installed.at(odd), EveryHours(2, 45));
        const QString listed = Output(crontab[0], crontab.mid(1) + QStringList{"-l"});
        QVERIFY(listed.contains(QString::fromUtf8(UserCrontab)));

        // A hand edit of a time inside the block is what is read back.
        QString edited = listed;
        edited.replace(QStringLiteral("0 6 * * 1,2,3,4,5 "), QStringLiteral("10 22 * * 6 "));
        QVERIFY(edited != listed);
        Output(crontab[0], crontab.mid(1) + QStringList{"-"}, edited.toUtf8(), &code);
        QCOMPARE(scheduler.Installed().at(QStringLiteral("Docs")), OnDays(0b0100000, 22, 10));

        scheduler.Remove(QStringLiteral("Docs"));
        scheduler.Remove(odd);
        QVERIFY(scheduler.Installed().empty());
        QCOMPARE(Output(crontab[0], crontab.mid(1) + QStringList{"-l"}), QString::fromUtf8(UserCrontab));
    }
};

QTEST_GUILESS_MAIN(SchedulesTest)
#include "test_schedules.moc"
