// A set's files as they were at a point in time: the newest backup written by then and the earlier
// backups of its chain, each file taken from the newest of them that holds it, and, when that backup
// carries its file list, only the files the set selected then.
#pragma once

#include "history/BackupHistory.h"
#include "restore/BackupContents.h"

#include <optional>
#include <vector>

class RunRecord;

struct PointContents {
    std::vector<BackupRecord> Chain;  // the backups read, oldest first; empty when none was written by then
    bool Listed = false;              // the point's backup carried its file list
    std::vector<BackupFile> Files;
    // For each of Files, every version of it the chain holds, oldest first: the index of its backup
    // in Chain and the file as that backup holds it (the last is the one in Files).
    std::vector<std::vector<std::pair<std::size_t, BackupFile>>> Versions;
    std::vector<BackupProblem> Problems;
};

// Reads the set's target for the point at (days, local time). Raises TargetError when the target
// cannot be had or listed; a backup that cannot be read is a problem, the others are still read.
PointContents ReadPointInTime(const SetData& set, double at, RunRecord* own = nullptr);

// The time a "-at=" text names: local "YYYY-MM-DDTHH:MM:SS", or "YYYY-MM-DD" for the start of that
// day. Nothing for any other text.
std::optional<double> PointInTimeOfText(const QString& text);
