// The texts and icons that show runs: the status bar's line for a run under way, and the mark of a
// set's row telling how its last run in this session ended.
#pragma once

#include "engine/FRJobUnit.h"
#include "sets/FRSetDataUnit.h"
#include "ui/RunProgress.h"

#include <QFontMetrics>
#include <QIcon>
#include <QString>

// "m:ss", or "h:mm:ss" from an hour on.
QString DurationText(qint64 ms);
// The status line of a run under way: files and bytes done (of the total when known), elapsed time,
// the time left when a total is known, and the file under way. A negative elapsedMs leaves the
// times out (a summary of several runs).
QString RunStatusText(const QString& setName, const RunFigures& figures, qint64 elapsedMs, bool stopping);
// The same fitted into width pixels of metrics: the figures and the time left stay whole as long
// as they fit, and the file's path gives way first, cut in its middle so its name stays.
QString FittedRunStatusText(const QString& setName, const RunFigures& figures, qint64 elapsedMs, bool stopping,
                            const QFontMetrics& metrics, int width);
// The tooltip of a set's row after a run: how it ended, with files, bytes, failures and duration.
QString OutcomeText(RunOutcome outcome, const RunFigures& figures, int failures, qint64 elapsedMs);
// The mark of a set's row after a run that ended so.
QIcon OutcomeIcon(RunOutcome outcome);
// The word by which a set file keeps an outcome ("completed", "completedwithfailures", "stopped",
// "failed"), and the outcome a word stands for (Failed for a word it does not know).
QString OutcomeKey(RunOutcome outcome);
RunOutcome OutcomeOfKey(const QString& key);
// The kept outcome of a set's last backup as a row's tooltip: how and when it ended, the files not
// backed up and the first "!!!" line.
QString BackupOutcomeText(const BackupOutcome& outcome);
// The mark of a set's row while it runs.
QIcon RunningIcon();
