// TRunJob: one run of one backup set in a job mode (1 backup, 0 calculate size). It walks the items,
// selects files by the masks, copies, archives or uploads them and reports through its log sink.
#pragma once

#include "engine/FRLogSink.h"
#include "platform/FtpClient.h"
#include "sets/FRSetDataUnit.h"
#include "zip/FRCompUnit.h"

#include <QString>
#include <QtGlobal>

inline constexpr int JobModeCalcSize = 0;
inline constexpr int JobModeBackup = 1;

// How a run ended; the command takes the results over only from Completed runs.
enum class RunOutcome {
    Completed,              // every selected file done
    CompletedWithFailures,  // the run went through, but some files could not be backed up ("!!!" lines)
    Stopped,                // Stop() was asked for during the run
    Failed,                 // the run could not go on (an invalid mask)
};

class TRunJob {
public:
    // Takes a deep copy of set; reads settings.TempPath when a run starts; writes lines to log.
    TRunJob(const SetData& set, const AppData& settings, LogSink& log);
    ~TRunJob();
    TRunJob(const TRunJob&) = delete;
    TRunJob& operator=(const TRunJob&) = delete;

    // Runs the whole job before it returns. Never throws.
    RunOutcome Run(int mode);
    // Copies each item's Size, then LastRun and Status, into set (a copy of the same set).
    void CopyResultsTo(SetData& set) const;
    // Asks the run under way to end: it walks nothing more and goes to its closing steps.
    void Stop();
    // Writes "<set name>: <text>" to the log sink.
    void Log(const QString& text);

    const SetData& Set() const { return JobSet; }
    // The client of an ftp target, so tests can shorten its time-out.
    FtpClient& Ftp() { return jobFTP; }

private:
    FtpClient jobFTP;
    SetData JobSet;
    const AppData& Settings;
    LogSink& LogTo;
    int Mode = JobModeCalcSize;
    bool FtpActive = false;
    QString FtpBaseDir;
    QString BaseDir;
    QString TargetName;
    QString TargetDir;
    ZlibZip ZipWriter;
    bool StopRequested = false;
};
