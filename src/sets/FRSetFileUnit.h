// The set file: one INI file per set. Reading, writing and the scrambled password of an ftp target.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QChar>
#include <QString>

class IniFile;

// The text that ends every numbered list of a set file and that absent texts read as.
inline const QString ListSentinel = QStringLiteral("*DEFAULT*");

// Reads the set file at path into set (freshly constructed). An unreadable file reads as empty.
void ReadSetFile(const QString& path, SetData& set);
// The same from a set file already open.
void ReadSetFile(const IniFile& file, SetData& set);

// Writes set into the set file at path, keeping what else the file holds and erasing stale entries.
// Raises Error naming the file when it cannot be written.
void WriteSetFile(const QString& path, const SetData& set);

// Scrambles or unscrambles, in place, the password span of an ftp target; applying it twice restores it.
// Each character has bit 7 flipped unless that would make or unmake ':', '@' or a control character,
// so a scrambled span never holds the characters that delimit it or break its line.
void ScramblePasswordSpan(QString& text);

// A copy of text with every from replaced by to.
QString ReplaceChar(const QString& text, QChar from, QChar to);
