// ArchiveKeys: the keys that open a set's encrypted archives when they are read back.
#pragma once

#include "sets/ArchivePassword.h"
#include "sets/FRSetDataUnit.h"
#include "zip/ZipReader.h"

#include <functional>

// The password source of a set's archives: its keyring entry, password file or command, looked up
// once, when an encrypted archive is first met, and shared by every archive read with the source.
// Without any of those, ask (when given) is asked, and an answer that does not open that first
// archive is asked again; note gets a line on what became of an answer the keyring was to keep.
ZipPasswordSource ArchivePasswordOf(const SetData& set, ArchivePasswordQuestion ask = {},
                                    std::function<void(const QString&)> note = {});
