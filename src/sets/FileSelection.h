// FileSelection: which files a pair of mask lists picks by name, and what a walk of a set's items
// does with each thing it meets, as a backup run decides it. The run, and Verify's check that a
// backup holds every file it should, ask the same object, so both take the same files.
#pragma once

#include "platform/FileMask.h"
#include "platform/FileServices.h"
#include "sets/FRSetDataUnit.h"

#include <vector>

// What a walk does with one entry of a folder listing.
enum class WalkStep {
    Enter,        // a folder: walked (unless it is the run's own)
    Take,         // a file the masks select; a link the listing accepted leads to it
    RefusedLink,  // a selected name whose link was made by another user than the owner of what it
                  // leads to: never followed, the file fails
    Special,      // a FIFO, socket or device: never read, passed over with a line
    Unreadable,   // could not be looked at: the walk is incomplete
    PassOver,     // a file the masks leave out, or anything else
};

class FileSelection {
public:
    FileSelection() = default;
    // Compiles both lists once. Raises what FileMask raises for a mask it cannot take.
    FileSelection(const MaskList& include, const MaskList& exclude);
    // The set's file masks: the files a run backs up.
    static FileSelection FilesOf(const SetData& set) { return FileSelection(set.IncludeMasks, set.ExcludeMasks); }

    // True when name matches an include mask (or there are none) and no exclude mask.
    bool Selected(const QString& name) const;
    // The step for an entry of a listing of kind (as the listing gives it) named name.
    WalkStep StepOf(FileKind kind, const QString& name) const;

private:
    std::vector<FileMask> Include;
    std::vector<FileMask> Exclude;
};
