// RunTally: what went wrong in one run, kept in one place, and the outcome it gives. A run starts
// with a fresh tally; every step adds to it, and only the end of the run reads it whole.
#pragma once

enum class RunOutcome;

struct RunTally {
    int FailedFiles = 0;         // files that could not be backed up
    bool OtherFailures = false;  // a folder that could not be listed, an archive that failed
    int VerifyFailures = 0;      // deliveries that did not read back as they were sent
    // An item or folder could not be read whole: the walk did not take every file, so a Single
    // archive of this run must not replace the previous one.
    bool WalkIncomplete = false;
    bool Broken = false;         // an error ended the walk early
    bool SingleSpoiled = false;  // an entry may be short: the Single archive is no backup

    // How the run ended, given whether a stop was asked for.
    RunOutcome Outcome(bool stopped) const;
};
