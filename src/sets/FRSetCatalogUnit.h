// Where set files and the settings file live (beside the program), loading every set at start, and
// the settings file with its one key, the temp path.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QString>
#include <memory>
#include <vector>

inline constexpr int MaxSets = 255;

// The folder of the program file, without a trailing separator unless it is the root.
QString SetFolder(const QString& programFile);
// The program file's path with its extension replaced by ".ini" (added when it has none).
QString SettingsFilePath(const QString& programFile);
// True when a set name, given ".ini", addresses a file in the set folder itself: not "." or "..",
// no path separator (on Windows no ':' either), no NUL.
bool IsPlainFileName(const QString& name);
// SetFolder + separator + name + ".ini". Raises Error naming the set when the name holds a path
// separator or is "." or "..", so no set file is ever addressed outside the set folder, and when the
// file would be the settings file.
QString SetFilePath(const QString& programFile, const QString& name);

// Reads the temp path (default SetFolder) from the settings file.
AppData LoadSettings(const QString& programFile);
// Writes the temp path into the settings file, touching nothing else in it. Raises Error on failure.
void SaveSettings(const QString& programFile, const AppData& settings);

// Every set file of the set folder, at most MaxSets, in the order the folder listing returns them.
// A file whose "name" is absent or "0" is no set file.
std::vector<SetData> LoadAllSets(const QString& programFile);

// True when two set names address the same set file: compared as the file system compares file
// names (case-sensitive on Linux, without regard to case on Windows and macOS).
bool SameSetName(const QString& a, const QString& b);

inline const SetData& ListedSet(const SetData& set) { return set; }
inline const SetData& ListedSet(const SetData* set) { return *set; }
inline const SetData& ListedSet(const std::unique_ptr<SetData>& set) { return *set; }

// True when a set of sets other than the one at index (-1: none) bears name. sets is any range of
// SetData, SetData pointers or std::unique_ptr<SetData>.
template <typename Sets>
bool NameBorneByOtherSet(const Sets& sets, int index, const QString& name)
{
    int i = 0;
    for (const auto& set : sets) {
        if (i != index && SameSetName(ListedSet(set).Name, name))
            return true;
        ++i;
    }
    return false;
}
