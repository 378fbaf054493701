/*
 * Ranks the endings: a broken run is Failed even when stopped, and a stop outranks failures of
 * single files.
 */
#include "engine/RunTally.h"

#include "engine/FRJobUnit.h"

RunOutcome RunTally::Outcome(bool stopped) const
{
    if (Broken)
        return RunOutcome::Failed;
    if (stopped)
        return RunOutcome::Stopped;
    if (FailedFiles > 0 || OtherFailures || VerifyFailures > 0)
        return RunOutcome::CompletedWithFailures;
    return RunOutcome::Completed;
}
