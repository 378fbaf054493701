// Fixtures of the engine tests: files in temp trees, sets, whole runs with a memory log pane, and
// archives read back by Python's zipfile (a reader other than our writer).
#pragma once

#include "engine/FRJobUnit.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include <sys/types.h>

// Writes data to path, creating the folders on the way.
void WriteFile(const QString& path, const QByteArray& data);
QByteArray ReadFile(const QString& path);
// Every regular file below root as a path relative to root, sorted.
QStringList FilesBelow(const QString& root);
void SetFileTime(const QString& path, const QDateTime& time);
QDateTime FileTime(const QString& path);

// A set named name writing into target with Copy, Multi, RelPath and no timestamp, holding items.
SetData CopySet(const QString& name, const QString& target, const QStringList& items);

// A log pane that lets a test act on each line as it is written (to stop, or to change files).
class WatchedLogPane : public MemoryLogPane {
public:
    std::function<void(const QString& line)> OnLine;

protected:
    void AppendToPane(const QString& line) override;
};

struct RunResult {
    RunOutcome Outcome = RunOutcome::Failed;
    QStringList Texts;  // the log lines without the "<set name>: " prefix
    SetData Set;        // the job's set after the run
};

// Runs set once in mode with settings; onLine (when given) sees every line and may call job.Stop();
// progress (when given) hears of every file as its turn begins.
RunResult RunSet(const SetData& set, int mode, const AppData& settings = AppData(),
                 const std::function<void(TRunJob& job, const QString& text)>& onLine = nullptr,
                 ProgressReporter* progress = nullptr);

// The texts of a run that name files, that is those that are paths.
QStringList PathLines(const QStringList& texts);

struct ZipEntry {
    QString Name;
    int Method = -1;  // 0 stored, 8 deflated
    QByteArray Data;
};
// The entries of a zip archive as Python's zipfile reads them; fails the test when it is not valid.
QList<ZipEntry> ReadZip(const QString& archive);

// A second local user (ferrilo-planter) who plants links and folders where a run as root looks,
// made once when missing; its user and group ids, or nothing when it cannot be had.
std::optional<std::pair<uid_t, gid_t>> PlanterIds();
// Runs a shell command as that user; true when it succeeded.
bool AsPlanter(uid_t uid, gid_t gid, const QString& command);
