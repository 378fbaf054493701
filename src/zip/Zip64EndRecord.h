// The zip64 end records that minizip leaves out for archives of 65535 entries or more: it writes
// the count 0xFFFF ("see the zip64 record") but no record, and Info-ZIP then refuses the archive.
#pragma once

#include <QString>
#include <QtGlobal>

// Puts the zip64 end record and its locator before the end record of the finished archive at
// path, which holds entries entries, unless they are already there. Returns false on failure.
bool AddZip64EndRecord(const QString& path, quint64 entries);
