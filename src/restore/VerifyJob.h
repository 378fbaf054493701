// VerifyJob: checks a set's backup without its sources being needed: every archive entry inflated
// whole and its CRC-32 and size checked, every copy read whole and, where its source is still there,
// checked for presence and size against it. Runs on any thread; Stop may be called from another.
#pragma once

#include "platform/LogSink.h"
#include "platform/ProgressReporter.h"
#include "restore/BackupContents.h"
#include "restore/BackupList.h"
#include "sets/FRSetDataUnit.h"

#include <atomic>

struct VerifySummary {
    int Verified = 0;  // files found whole
    int Failed = 0;    // "!!!Verify failed" lines written
    bool Stopped = false;
    bool Ok() const { return Failed == 0 && !Stopped; }
};

class VerifyJob {
public:
    // log receives "<set name>: <text>" lines; progress (may be null) the figures.
    VerifyJob(const SetData& set, LogSink& log, ProgressReporter* progress = nullptr);

    // Checks the set's latest backup in its target ("Verifying", a "!!!Verify failed: <path>:
    // <reason>" line per fault, "Verified <n> files"); no backup at all is a fault. Never throws.
    VerifySummary Run();
    // Checks backup, as Run does.
    VerifySummary Run(const BackupInfo& backup);
    void Stop() { StopRequested = true; }

private:
    void Log(const QString& text);
    void Fault(const QString& path, const QString& reason);
    void CheckFile(const BackupFile& file);
    // Sources of the set's items that were there before its last run but have no copy.
    void CheckPresence(const BackupContents& contents);

    SetData Set;
    LogSink& LogTo;
    ProgressReporter* Progress;
    std::atomic<bool> StopRequested{false};
    VerifySummary Summary;
};
