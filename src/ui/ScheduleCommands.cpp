// The main window's unattended side: the sets' schedules (installed on the system's scheduler and
// read back from it), the Next Run and Last Good columns with their age marks, each run's lines kept
// in the set's log file, Show Log, and what an unattended run that failed tells the user.
#include "notify/FailureCommand.h"
#include "notify/FailureNotice.h"
#include "platform/DateTimeText.h"
#include "platform/Error.h"
#include "platform/SetLogFile.h"
#include "sets/FRSetFileUnit.h"
#include "ui/FRMainUnit.h"
#include "ui/ListRow.h"
#include "ui/MessageDisplay.h"
#include "ui/SetLogViewer.h"
#include "ui_FRMainUnit.h"

#include <QHeaderView>
#include <QProgressDialog>
#include <QProcess>
#include <QStyle>

namespace {

constexpr int NextRunColumn = 7;
constexpr int LastGoodColumn = 8;

// How long ago a date-time was, in whole minutes, hours or days.
QString AgeText(qint64 seconds)
{
    const auto count = [](qint64 n, const char* one, const char* many) {
        return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
    };
    if (seconds < 3600)
        return count(std::max<qint64>(seconds / 60, 0), "minute", "minutes");
    if (seconds < 2 * 86400)
        return count(seconds / 3600, "hour", "hours");
    return count(seconds / 86400, "day", "days");
}

bool Scheduled(const Schedule& schedule)
{
    return LongestGapSeconds(schedule) > 0;
}

}  // namespace

// The age of a set's last good backup in seconds (LastRun moves only after a run that completed);
// -1 when it never had one.
qint64 LastGoodAgeSeconds(const SetData& set, const QDateTime& now)
{
    if (set.LastRun <= NewSetLastRun)
        return -1;
    return QDateTimeFromDateTime(set.LastRun).secsTo(now);
}

// The mark of a scheduled set whose last good backup is older than twice its longest gap between
// runs ("No good backup for 3 days"); empty when there is none to make.
QString AgeMark(const SetData& set, const Schedule& schedule, const QDateTime& now)
{
    if (!Scheduled(schedule))
        return {};
    const qint64 age = LastGoodAgeSeconds(set, now);
    if (age < 0)
        return QObject::tr("No good backup yet");
    if (age <= 2 * LongestGapSeconds(schedule))
        return {};
    return QObject::tr("No good backup for %1").arg(AgeText(age));
}

void TMainForm::SetUpScheduleCommands()
{
    MakeScheduler = [this] { return std::make_unique<Scheduler>(SchedulerSetup::ForUser(), ProgramFile); };
    SetLogFolderPath = SetLogFolder();
    ui->ListView1->header()->resizeSection(NextRunColumn, 130);
    ui->ListView1->header()->resizeSection(LastGoodColumn, 90);
    connect(ui->JobsShowLog, &QAction::triggered, this, &TMainForm::JobsShowLogExecute);
}

Scheduler& TMainForm::TheScheduler()
{
    if (!SchedulerInUse)
        SchedulerInUse = MakeScheduler();
    return *SchedulerInUse;
}

void TMainForm::ReadSchedules()
{
    Command([this] { Schedules = TheScheduler().Installed(); });
    ShowScheduleColumns();
}

void TMainForm::ShowScheduleColumns()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int index = 0; index < ui->ListView1->topLevelItemCount(); ++index) {
        auto* row = static_cast<ListRow*>(ui->ListView1->topLevelItem(index));
        const SetData* set = SetOfRow(row);
        if (!set)
            continue;
        const auto found = Schedules.find(set->Name);
        const Schedule schedule = found == Schedules.end() ? Schedule() : found->second;
        const QDateTime next = NextRun(schedule, now);
        const double nextRun = next.isValid() ? DateTimeFromQDateTime(next) : 0.0;
        row->SetColumn(NextRunColumn, schedule.What == Schedule::Other ? tr("As installed")
                                      : next.isValid()                 ? DateTimeToText(nextRun)
                                                                       : QString(),
                       nextRun);
        row->setToolTip(NextRunColumn, schedule.What == Schedule::Off ? QString() : ScheduleText(schedule));

        const qint64 age = LastGoodAgeSeconds(*set, now);
        row->SetColumn(LastGoodColumn, age < 0 ? tr("never") : AgeText(age), age < 0 ? LLONG_MAX : age);
        const QString mark = AgeMark(*set, schedule, now);
        row->setIcon(LastGoodColumn, mark.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
        row->setToolTip(LastGoodColumn, mark);
    }
}

void TMainForm::WarnOfOldBackups()
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList marked;
    for (const auto& set : Catalogue.Sets()) {
        const auto found = Schedules.find(set->Name);
        if (found == Schedules.end())
            continue;
        const QString mark = AgeMark(*set, found->second, now);
        if (!mark.isEmpty())
            marked.append(set->Name + QStringLiteral(": ") + mark);
    }
    if (!marked.isEmpty())
        ShowMessage(tr("These scheduled sets have no recent good backup:\n%1").arg(marked.join(u'\n')));
}

void TMainForm::ApplySchedule(const QString& formerName, const SetData& set, const Schedule& schedule)
{
    const auto installed = [this](const QString& name) {
        const auto found = Schedules.find(name);
        return found == Schedules.end() ? Schedule() : found->second;
    };
    const bool renamed = !formerName.isEmpty() && formerName != set.Name;
    const Schedule before = installed(renamed ? formerName : set.Name);
    // Nothing to do for an untouched schedule; a hand-made one is left exactly as it is.
    if ((!renamed || before.What == Schedule::Off) && schedule == before)
        return;
    Command([&] {
        if (renamed && before.What != Schedule::Off) {
            TheScheduler().Remove(formerName);
            Schedules.erase(formerName);
        }
        if (schedule.What == Schedule::Other)
            return;  // a hand-made timing cannot follow a new name: it went with the old one
        if (schedule.What == Schedule::Weekdays && (schedule.Days & AllDays) == 0)
            throw Error(tr("The set \"%1\" was saved, but its schedule was not: choose at least one day.").arg(set.Name));
        TheScheduler().Install(set.Name, schedule);
        if (schedule.What == Schedule::Off)
            Schedules.erase(set.Name);
        else
            Schedules[set.Name] = schedule;
    });
    // What is installed is the truth, also when installing failed half-way.
    ReadSchedules();
}

void TMainForm::RemoveSchedule(const QString& name)
{
    if (!Schedules.count(name))
        return;
    Command([&] {
        TheScheduler().Remove(name);
        Schedules.erase(name);
    });
}

void TMainForm::KeepRunLog(const BackgroundRun* run, const QString& setName)
{
    RunNotesOf[run] = RunNotes();
    const QString path = SetLogFilePath(SetLogFolderPath, setName);
    const QString started = setName + QStringLiteral(": Starting");
    const QString failure = setName + QStringLiteral(": !!!");
    connect(run, &BackgroundRun::LinesLogged, this, [this, run, path, started, failure](const QStringList& lines) {
        SetLogFile(path).Append(lines);
        RunNotes& notes = RunNotesOf[run];
        for (const QString& line : lines) {
            notes.Started = notes.Started || line == started;
            if (notes.FirstFailure.isEmpty() && line.startsWith(failure))
                notes.FirstFailure = line;
        }
    });
}

void TMainForm::ReportRunEnded(const BackgroundRun* run, const SetData& set)
{
    const RunNotes notes = RunNotesOf[run];
    RunNotesOf.erase(run);
    const RunOutcome outcome = run->Outcome();
    if (!Unattended || outcome == RunOutcome::Completed)
        return;
    // A run that failed before it started was refused (the set runs elsewhere, for one).
    QString word = OutcomeFailed;
    if (outcome == RunOutcome::CompletedWithFailures)
        word = OutcomeCompletedWithFailures;
    else if (outcome == RunOutcome::Stopped)
        word = OutcomeAborted;
    else if (!notes.Started)
        word = OutcomeRefused;
    ReportUnattendedFailure(set.Name, &set, word, notes.FirstFailure);
}

void TMainForm::ReportUnattendedFailure(const QString& name, const SetData* set, const QString& outcome,
                                        const QString& failure)
{
    if (set && !set->OnFailure.isEmpty() && !StartFailureCommand(set->OnFailure, name, outcome, failure))
        ShowError(tr("The failure command of the set \"%1\" could not be started: %2").arg(name, set->OnFailure));
    const uint notice = SendFailureNotice(name, outcome, failure);
    if (notice == 0)
        return;
    // The run ends now; a small process of its own waits for a click on the notice and then opens
    // the window on the set.
    QProcess watcher;
    watcher.setProgram(ProgramFile);
    watcher.setArguments(NoticeWatchArguments(notice, name));
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), SessionBusAddress());
    watcher.setProcessEnvironment(environment);
    watcher.startDetached();
}

void TMainForm::SelectSetArgument()
{
    const QString name = CommandLine->SelectedSet();
    if (name.isEmpty())
        return;
    const SetData* set = Catalogue.Find(name);
    if (QTreeWidgetItem* row = set ? RowOf(set) : nullptr) {
        ui->ListView1->clearSelection();
        ui->ListView1->setCurrentItem(row);
        row->setSelected(true);
        ui->ListView1->scrollToItem(row);
    }
}

void TMainForm::JobsShowLogExecute()
{
    Command([this] {
        if (!CurrentSet)
            return;
        TSetLogViewer viewer(CurrentSet->Name,
                             RecentSetLog(SetLogFilePath(SetLogFolderPath, CurrentSet->Name)), this);
        ExecDialog(viewer);
    });
}
