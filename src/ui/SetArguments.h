// The command line's "-set=" arguments: which sets an unattended start is asked to back up.
#pragma once

#include <QStringList>

// The set names that arguments (the program first, as QCoreApplication gives them) carry, in their
// order. An argument counts when it holds "-set=" (case-sensitive) anywhere; its name is the rest
// after the first "-set=", without leading and trailing blanks and control characters. Names may be
// empty; an argument without "-set=" gives nothing.
QStringList SetArgumentNames(const QStringList& arguments);
