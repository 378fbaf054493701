/*
 * Carries out a prune from the command line without the main window: it finds the set by name,
 * then prints what the retention rules decide or removes backups under the set's lock. Log lines
 * go to standard output, and those holding the failure mark ": !!!" to standard error as well.
 * PrintedLog remembers whether such a line passed, and the final exit status rests on that, so a
 * failure has to be logged with the mark to count.
 */
#include "ui/PruneCommand.h"

#include "engine/RunWorkspace.h"
#include "history/Retention.h"
#include "platform/LogSink.h"
#include "platform/PathBytes.h"
#include "sets/FRSetCatalogUnit.h"
#include "sets/FRSetDataUnit.h"
#include "targets/Target.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

const QString PruneSwitch = QStringLiteral("-prune=");
const QString DryRunSwitch = QStringLiteral("-dry-run");

void Print(const QString& line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    if (line.contains(QStringLiteral(": !!!")))
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

class PrintedLog : public LogSink {
public:
    void AppendLine(const QString& line) override
    {
        Print(line);
        // Once set it stays set: a later line without the mark does not undo a failure.
        Failed = Failed || line.contains(QStringLiteral(": !!!"));
    }
    bool Failed = false;
};

}  // namespace

std::optional<int> RunPruneArgument(int argc, char* argv[], const QStringList& arguments)
{
    QString name;
    bool found = false;
    bool dryRun = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(PruneSwitch)) {
            // "-prune=Docs " gives "Docs". When the switch is repeated, the last one counts.
            name = arguments[i].mid(PruneSwitch.size()).trimmed();
            found = true;
        } else if (arguments[i] == DryRunSwitch) {
            dryRun = true;
        }
    }
    // Returns before the application object is made, since Qt allows only one at a time and the
    // caller may still need to create its own.
    if (!found)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    const QString program = QCoreApplication::applicationFilePath();
    std::optional<SetData> set;
    for (SetData& candidate : LoadAllSets(program))
        if (candidate.Name == name)
            set = std::move(candidate);
    if (!set) {
        Print(QStringLiteral("There is no set named \"%1\".").arg(name));
        return 1;
    }
    PrintedLog log;
    try {
        std::unique_ptr<Target> target = OpenTarget(*set);
        if (dryRun) {
            // The dry run lists the decisions and returns before the lock below is reached.
            target->Open();
            const std::vector<BackupRecord> history = ReadHistory(*target, *set);
            for (const QString& line : RetentionLines(history, DecideRetention(history, RetentionRules::Of(*set)), true))
                Print(set->Name + QStringLiteral(": ") + line);
            target->Close();
            return 0;
        }
        // Removing takes the set's lock, as a run does: no backup of the set is written meanwhile.
        RunWorkspace workspace;
        if (IsPlainFileName(set->Name) && !workspace.Lock(SetFilePath(program, set->Name))) {
            log.AppendLine(set->Name + QStringLiteral(": !!!") + set->Name + QStringLiteral(" is already running"));
            return 1;
        }
        target->Open();
        // The log goes along, so a failure logged there with the mark turns the exit status to 1
        // even though the count is still printed.
        const int removed = PruneBackups(*target, *set, log);
        target->Close();
        log.AppendLine(set->Name + (removed == 1 ? QStringLiteral(": Removed 1 backup")
                                                 : QStringLiteral(": Removed %1 backups").arg(removed)));
    } catch (const Error& error) {
        log.AppendLine(set->Name + QStringLiteral(": !!!") + error.Message());
    }
    return log.Failed ? 1 : 0;
}
