// ArchiveKeys: the keys that open a set's encrypted archives when they are read back.
#pragma once

#include "sets/FRSetDataUnit.h"
#include "zip/ZipReader.h"

// The password source of a set's archives: its keyring entry, password file or command, looked up
// once, when an encrypted archive is first met, and shared by every archive read with the source.
ZipPasswordSource ArchivePasswordOf(const SetData& set);
