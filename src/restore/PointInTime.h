// A set's files as they were at a point in time: the newest backup written by then and the earlier
// backups of its chain, each file taken from the newest of them that holds it, and, when that backup
// carries its file list, only the files the set selected then.
#pragma once

#include "history/BackupHistory.h"
#include "restore/BackupContents.h"

#include <optional>
#include <vector>

class RunRecord;

// Where the versions of a point's files are gathered: the point's chain (what a restore of the
// point needs), or every backup of the set's history (what a user choosing a version may want).
enum class VersionsFrom { Chain, History };

struct PointContents {
    std::vector<BackupRecord> Chain;  // the point's backups, oldest first; empty when none was written by then
    bool Listed = false;              // the point's backup carried its file list
    std::vector<BackupFile> Files;
    // The backups Versions count in, oldest first: Chain, or the whole history.
    std::vector<BackupRecord> VersionBackups;
    // For each of Files, every version of it those backups hold, oldest first: the index of its
    // backup in VersionBackups and the file as that backup holds it.
    std::vector<std::vector<std::pair<std::size_t, BackupFile>>> Versions;
    std::vector<BackupProblem> Problems;
};

// Reads the set's target for the point at (days, local time). Raises TargetError when the target
// cannot be had or listed; a backup that cannot be read is a problem, the others are still read.
PointContents ReadPointInTime(const SetData& set, double at, RunRecord* own = nullptr,
                              VersionsFrom versions = VersionsFrom::Chain);

// The time a "-at=" text names: local "YYYY-MM-DDTHH:MM:SS", or "YYYY-MM-DD" for the start of that
// day. Nothing for any other text.
std::optional<double> PointInTimeOfText(const QString& text);
