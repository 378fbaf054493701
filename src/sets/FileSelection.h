// FileSelection: which files a pair of mask lists picks by name, as a backup run picks them. The
// run, and Verify's check that a backup holds every file it should, ask the same object.
#pragma once

#include "platform/FileMask.h"
#include "sets/FRSetDataUnit.h"

#include <vector>

class FileSelection {
public:
    FileSelection() = default;
    // Compiles both lists once. Raises what FileMask raises for a mask it cannot take.
    FileSelection(const MaskList& include, const MaskList& exclude);
    // The set's file masks: the files a run backs up.
    static FileSelection FilesOf(const SetData& set) { return FileSelection(set.IncludeMasks, set.ExcludeMasks); }

    // True when name matches an include mask (or there are none) and no exclude mask.
    bool Selected(const QString& name) const;

private:
    std::vector<FileMask> Include;
    std::vector<FileMask> Exclude;
};
