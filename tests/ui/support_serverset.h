// The fixture the window's questions about a server share (an FTP server's certificate, an SSH
// server's host key): a set of one small file for that server, read back from its file, and the
// real program run on it as cron would run it.
#pragma once

#include "support_mainform.h"

#include "sets/FRSetDataUnit.h"

#include <QString>
#include <functional>

// Writes <name>.ini: a set copying data/a.txt (10 bytes) file by file to target, relative paths,
// no timestamp; more (when given) changes the set before it is written.
void WriteOneFileSet(const ProgramFolder& folder, const QString& name, const QString& target,
                     const std::function<void(SetData&)>& more = {});
// The set as its file holds it now.
SetData ReadSetBack(const ProgramFolder& folder, const QString& name);

// How an unattended run ended: its exit status (-1 when it did not end) and standard output.
struct UnattendedRun {
    int ExitCode = -1;
    QString Out;
};
// Runs a copy of the program in folder with -set=name, without a display or standard input.
UnattendedRun RunUnattended(const ProgramFolder& folder, const QString& name);
