// The unattended restore of a set as it was at a point in time: "-restore=NAME -to=FOLDER -at=WHEN".
#include "platform/Error.h"
#include "platform/PathBytes.h"
#include "restore/PointInTime.h"
#include "restore/RestoreJob.h"
#include "ui/FRMainUnit.h"
#include "ui/RunLog.h"

#include <memory>

// Restores a set as of a given moment in two background jobs: the first reads what the point
// contains from a copy of the set, the second restores the files found. The folder and time are
// checked before a job starts, and a bad one is raised to the caller.
void TMainForm::RestoreSetAt(SetData* set, const QString& folder, const QString& when)
{
    if (!set || Catalogue.Running(set))
        return;
    if (folder.isEmpty())
        throw Error(tr("-restore=%1 needs -to= with the folder to restore into.").arg(set->Name));
    const std::optional<double> at = PointInTimeOfText(when);
    if (!at)
        throw Error(tr("-at=%1 names no point in time: write YYYY-MM-DDTHH:MM:SS or YYYY-MM-DD.").arg(when));
    struct Reading {
        PointContents Point;
        QString Problem;
    };
    // Shared by the read and its completion callback, both of which outlive this call. The
    // callback looks at it only after the read has ended.
    auto reading = std::make_shared<Reading>();
    ReadForDialog(set, [copy = *set, reading, at = *at] {
        try {
            reading->Point = ReadPointInTime(copy, at);
        } catch (const Error& error) {
            // Kept as text instead of leaving the read, so the job still counts as completed and
            // the callback can report the reason with the set and its target.
            reading->Problem = error.Message();
        }
    }, [this, set, folder, reading, when](bool completed) {
        if (!completed) {
            RunFailed = true;
            return;
        }
        Command([&] {
            const PointContents& point = reading->Point;
            // Tested before the chain: a failed read leaves the chain empty too and would
            // otherwise be reported as having no backup.
            if (!reading->Problem.isEmpty())
                throw Error(tr("The backups of the set \"%1\" in %2 cannot be listed: %3")
                                .arg(set->Name, ShownTargetPath(*set), reading->Problem));
            if (point.Chain.empty())
                throw Error(tr("There is no backup of the set \"%1\" in %2 written at or before %3.")
                                .arg(set->Name, ShownTargetPath(*set), when));
            // A backup of the chain that cannot be read leaves the point incomplete: said, and a failure.
            for (const BackupProblem& problem : point.Problems) {
                Log->AppendLine(set->Name + QStringLiteral(": !!!") + ReadablePath(problem.Path) + QStringLiteral(": ") + problem.Reason);
                RunFailed = true;
            }
            Log->AppendLine(set->Name + QStringLiteral(": Restoring the files as of %1 from %2 backups")
                                            .arg(ReadablePath(point.Chain.back().Name)).arg(point.Chain.size()));
            RestoreRequest request;
            request.Files = point.Files;
            request.Folder = folder;
            request.From = *set;
            RestoreSet(set, std::move(request));
        });
    });
}
