// The words a POSIX shell makes of a command line that uses plain quoting: '...', "..." and
// backslashes. Nothing is expanded: "$HOME" stays that text, and no shell ever sees the line.
#pragma once

#include <QStringList>
#include <optional>

// The words of line; an unquoted '#' at the start of a word begins a comment. Nothing when a quote
// is left open.
std::optional<QStringList> CommandWords(const QString& line);
