// "-prune=NAME" with "-dry-run": what the set's retention rules keep of its backups and why, printed
// one line per backup without opening the window; without "-dry-run" the backups no rule keeps are
// removed, each with its line, as after a completed run.
#pragma once

#include <QStringList>
#include <optional>

// The exit status of the prune the arguments ask for (0, or 1 when the set does not exist, its
// target cannot be read or a backup could not be removed); nothing when they hold no "-prune=".
std::optional<int> RunPruneArgument(int argc, char* argv[], const QStringList& arguments);
