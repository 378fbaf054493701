// Retention: which backups of a set its rules keep (the newest N, the newest of each of the last N
// days, weeks and months) and which go, with the reason for each. A kept incremental keeps the
// backups of its chain before it, and the newest backup is always kept, so nothing a kept point
// needs is ever removed.
#pragma once

#include "history/BackupHistory.h"

#include <QString>
#include <vector>

class LogSink;
class SetData;
class Target;

struct RetentionRules {
    int Last = 0;     // keeplast
    int Daily = 0;    // keepdaily
    int Weekly = 0;   // keepweekly
    int Monthly = 0;  // keepmonthly

    // All rules 0: every backup stays.
    bool KeepsEverything() const { return Last <= 0 && Daily <= 0 && Weekly <= 0 && Monthly <= 0; }
    static RetentionRules Of(const SetData& set);
};

struct RetentionDecision {
    bool Kept = true;
    QString Reason;  // "kept: daily 2026-12-13, monthly 2026-12", "removed: no rule keeps it"
};

// The decision for each backup of history (oldest first, as ReadHistory gives it), by its written
// time counted by the second in local time. Backups without a timestamp in their name are kept.
std::vector<RetentionDecision> DecideRetention(const std::vector<BackupRecord>& history, const RetentionRules& rules);

// DecideRetention for history read from target (open), with the kind of every full backup that
// would start a kept chain after a removed backup read from its file list first where ReadHistory
// guessed it (history is updated); one whose archive cannot be read counts as incremental, so
// nothing it may need goes. Raises TargetError.
std::vector<RetentionDecision> DecidedRetention(Target& target, std::vector<BackupRecord>& history,
                                                const RetentionRules& rules);

// One line per backup, oldest first: "<name>: kept: ..." or "<name>: removed: ..." (with dryRun
// "would be removed: ...").
QStringList RetentionLines(const std::vector<BackupRecord>& history, const std::vector<RetentionDecision>& decisions,
                           bool dryRun);

// Applies the set's rules to target (open): removes, oldest first, every backup no rule keeps,
// logging "Removed backup <name>: <reason>" for each through log (lines "<set>: ..."), or a "!!!"
// line for one that could not be removed. Does nothing for a set without timestamp or rules.
// Returns the number of backups removed; raises TargetError when the target cannot be listed.
int PruneBackups(Target& target, const SetData& set, LogSink& log);
