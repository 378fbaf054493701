// Where set files and the settings file live (beside the program), loading every set at start, and
// the settings file with its one key, the temp path.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QString>
#include <vector>

inline constexpr int MaxSets = 255;

// The folder of the program file, without a trailing separator.
QString SetFolder(const QString& programFile);
// The program file's path with its extension replaced by ".ini".
QString SettingsFilePath(const QString& programFile);
// SetFolder + separator + name + ".ini". Raises Error naming the set when the name holds a path
// separator or is "." or "..", so no set file is ever addressed outside the set folder.
QString SetFilePath(const QString& programFile, const QString& name);

// Reads the temp path (default SetFolder) from the settings file.
AppData LoadSettings(const QString& programFile);
// Writes the temp path into the settings file, touching nothing else in it. Raises Error on failure.
void SaveSettings(const QString& programFile, const AppData& settings);

// Every set file of the set folder, at most MaxSets, in the order the folder listing returns them.
std::vector<SetData> LoadAllSets(const QString& programFile);

// True when a set other than the one at index (-1: none) in sets bears name, compared as the file
// system compares file names (case-sensitive on Linux).
bool NameBorneByOtherSet(const std::vector<const SetData*>& sets, int index, const QString& name);
