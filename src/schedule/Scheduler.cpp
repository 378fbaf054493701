/*
 * Puts a set's schedule on one of two system schedulers, reads it back and takes it away. Install
 * sends a new schedule to unit files and systemctl, or to a crontab line, depending on what Active
 * finds on its first call and then remembers. Remove instead looks in both places. Commands pass
 * through Run, where trouble shows as an exit code, while RunChecked turns a non-zero code into an
 * Error. The order of steps matters: unit files are written before systemd is told to reload, and
 * a crontab is read successfully before it is replaced.
 */
#include "schedule/Scheduler.h"

#include "platform/Error.h"
#include "schedule/CrontabBlock.h"
#include "schedule/SystemdUnits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// A scheduler's command that does not end within this is taken as not answering.
constexpr int CommandTimeoutMs = 20000;

void WriteUnit(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves a unit that was already there as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw Error(QStringLiteral("The unit file %1 could not be written: %2").arg(path, file.errorString()));
}

}  // namespace

SchedulerSetup SchedulerSetup::ForUser()
{
    SchedulerSetup setup;
    setup.UnitFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/systemd/user");
    setup.Systemctl = {QStringLiteral("systemctl"), QStringLiteral("--user")};
    setup.Crontab = {QStringLiteral("crontab")};
    return setup;
}

Scheduler::Scheduler(SchedulerSetup setup, QString program) : setup(std::move(setup)), program(std::move(program)) {}

Scheduler::Result Scheduler::Run(const QStringList& command, const QStringList& arguments, const QByteArray& input)
{
    // Starts out with exit code -1, and the early returns below hand it back so. No command, no
    // start and no end in time thus count as failures for callers that compare with 0.
    Result result;
    if (command.isEmpty())
        return result;
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1) + arguments);
    process.start();
    if (!process.waitForStarted(CommandTimeoutMs))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Sends end of input. A command that reads its standard input to the end, as "crontab -" does,
    // would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A process that crashed has no exit code of its own, so it gets -1 and cannot pass for a
    // success.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

void Scheduler::RunChecked(const QStringList& command, const QStringList& arguments, const QByteArray& input)
{
    const Result result = Run(command, arguments, input);
    if (result.ExitCode != 0)
        throw Error(QStringLiteral("\"%1\" failed: %2")
                        .arg((command + arguments).join(u' '),
                             QString::fromUtf8(result.Err).trimmed().isEmpty()
                                 ? QStringLiteral("it did not end normally")
                                 : QString::fromUtf8(result.Err).trimmed()));
}

Scheduler::Kind Scheduler::Active()
{
    if (!probed) {
        // Set before the probe, so a finding of None is remembered too. A scheduler that comes up
        // later is seen only by a new Scheduler object.
        probed = true;
        // The version is asked of the running manager, so this fails when systemctl is installed
        // but no user instance answers. For cron, finding the executable is enough.
        if (Run(setup.Systemctl, {QStringLiteral("show"), QStringLiteral("--property=Version")}).ExitCode == 0)
            active = Systemd;
        else if (!setup.Crontab.isEmpty() && !QStandardPaths::findExecutable(setup.Crontab.first()).isEmpty())
            active = Cron;
    }
    return active;
}

std::map<QString, Schedule> Scheduler::Installed()
{
    std::map<QString, Schedule> schedules;
    if (Active() == Cron)
        return SchedulesInCrontab(ReadCrontab());
    if (Active() != Systemd)
        return schedules;
    const QDir folder(setup.UnitFolder);
    // The pattern only narrows the list. SetOfTimerFile decides which names count, and a timer
    // that cannot be opened is left out of the result.
    for (const QString& file : folder.entryList({QStringLiteral("ferrilo-*.timer")}, QDir::Files)) {
        const auto name = SetOfTimerFile(file);
        if (!name)
            continue;
        QFile timer(folder.filePath(file));
        if (timer.open(QIODevice::ReadOnly))
            schedules[*name] = ScheduleOfTimer(QString::fromUtf8(timer.readAll()));
    }
    return schedules;
}

void Scheduler::Install(const QString& setName, const Schedule& schedule)
{
    // Handled before Active is asked, so turning a schedule off also works where no scheduler
    // answers.
    if (schedule.What == Schedule::Off) {
        Remove(setName);
        return;
    }
    // Other needs its own test, because IsValid accepts it although there is no timing in its
    // fields to write.
    if (schedule.What == Schedule::Other || !IsValid(schedule))
        throw Error(QStringLiteral("This schedule cannot be installed."));
    switch (Active()) {
    case Systemd:
        InstallUnits(setName, schedule);
        break;
    case Cron:
        SetCrontabLine(setName, CrontabLine(program, setName, schedule));
        break;
    default:
        throw Error(QStringLiteral("The set \"%1\" cannot be scheduled: neither a systemd user instance nor "
                                   "crontab answers here.")
                        .arg(setName));
    }
}

void Scheduler::Remove(const QString& setName)
{
    // Wherever it is: a set scheduled before the user's systemd came up still has its crontab line.
    RemoveUnits(setName);
    if (!setup.Crontab.isEmpty() && !QStandardPaths::findExecutable(setup.Crontab.first()).isEmpty()) {
        const QString crontab = ReadCrontab();
        // The crontab is written back only when it holds a line for this set. Removing a set that
        // has none leaves the user's crontab untouched.
        if (SchedulesInCrontab(crontab).count(setName))
            WriteCrontab(CrontabWithLine(crontab, setName, QString()));
    }
}

void Scheduler::InstallUnits(const QString& setName, const Schedule& schedule)
{
    const QString base = UnitBaseName(setName);
    if (!QDir().mkpath(setup.UnitFolder))
        throw Error(QStringLiteral("The folder %1 could not be made.").arg(setup.UnitFolder));
    const QDir folder(setup.UnitFolder);
    // Both files are in place before the reload below, so systemd never loads the new timer
    // without the service it starts.
    WriteUnit(folder.filePath(base + QStringLiteral(".service")), ServiceUnitText(program, setName));
    WriteUnit(folder.filePath(base + QStringLiteral(".timer")), TimerUnitText(setName, schedule));
    RunChecked(setup.Systemctl, {QStringLiteral("daemon-reload")});
    // Restarted, so a changed time counts from now on.
    RunChecked(setup.Systemctl, {QStringLiteral("enable"), base + QStringLiteral(".timer")});
    // Enabling only links the timer in for later starts of the user instance; this restart makes
    // it run in the present one.
    RunChecked(setup.Systemctl, {QStringLiteral("restart"), base + QStringLiteral(".timer")});
}

bool Scheduler::RemoveUnits(const QString& setName)
{
    const QString base = UnitBaseName(setName);
    const QDir folder(setup.UnitFolder);
    const QString timer = folder.filePath(base + QStringLiteral(".timer"));
    const QString service = folder.filePath(base + QStringLiteral(".service"));
    if (!QFile::exists(timer) && !QFile::exists(service))
        return false;
    // Without a user instance there is nothing enabled to stop: the files alone go.
    if (Active() == Systemd)
        RunChecked(setup.Systemctl, {QStringLiteral("disable"), QStringLiteral("--now"), base + QStringLiteral(".timer")});
    // Where systemd answers, this is reached only after the disable succeeded, so a failure there
    // leaves both files for another attempt. Either file may exist alone, hence the test for each.
    for (const QString& file : {timer, service})
        if (QFile::exists(file) && !QFile::remove(file))
            throw Error(QStringLiteral("The unit file %1 could not be removed.").arg(file));
    if (Active() == Systemd)
        RunChecked(setup.Systemctl, {QStringLiteral("daemon-reload")});
    return true;
}

QString Scheduler::ReadCrontab()
{
    const Result result = Run(setup.Crontab, {QStringLiteral("-l")});
    if (result.ExitCode == 0)
        return QString::fromUtf8(result.Out);
    // A user without a crontab: cron says so and ends with 1. Any other failure must not lead to a
    // write that would replace what could not be read.
    if (result.ExitCode == 1 && result.Err.contains("no crontab for"))
        return {};
    throw Error(QStringLiteral("The crontab could not be read: %1")
                    .arg(QString::fromUtf8(result.Err).trimmed().isEmpty() ? QStringLiteral("crontab did not answer")
                                                                           : QString::fromUtf8(result.Err).trimmed()));
}

// Replaces the whole crontab, so text must hold the user's other lines as well as this program's
// block.
void Scheduler::WriteCrontab(const QString& text)
{
    // An empty crontab is written as such ("crontab -r" would fail when there is none).
    RunChecked(setup.Crontab, {QStringLiteral("-")}, text.isEmpty() ? QByteArray("\n") : text.toUtf8());
}

void Scheduler::SetCrontabLine(const QString& setName, const QString& line)
{
    // The read comes first and raises Error when it fails, so nothing is written over a crontab
    // whose content is unknown.
    WriteCrontab(CrontabWithLine(ReadCrontab(), setName, line));
}
