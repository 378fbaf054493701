// How a run names what it writes: the target name with its timestamp, the base folder of an item and
// the relative part of a file's target path.
#pragma once

#include <QString>

// The set name, and with a timestamp "_" and the text of lastRun with every character that is not an
// ASCII letter or digit turned into "_" (Docs_5_Mar_2004_14_07_09).
QString TargetNameOf(const QString& setName, bool timestamp, double lastRun);

// The base folder of an item: the item itself when it is a folder (attributes has the directory bit,
// which -1 for a missing item has), else the folder that holds it.
QString ItemBaseDir(const QString& itemPath, int attributes);

// How many leading characters a file path below baseDir loses to become its relative part: baseDir up
// to and including its last separator, so the relative part begins with baseDir's last component.
qsizetype RelativeCut(const QString& baseDir);

// The relative part of a file path with RelPath: the path without its first cut characters.
QString RelPathPart(const QString& path, qsizetype cut);

// The relative part with FullPath: the whole path, a drive's ':' turned into '~' (C:\x gives C~\x),
// without leading separators so that it always lies below the target name.
QString FullPathPart(const QString& path);
