// Starting another program through the system's shell, without waiting for it.
#pragma once

#include <QString>

// Asks the shell to start a program (searched for on the program path) with a parameter text, in a
// normal window and without waiting. Returns false when the program could not be started.
bool ShellStart(const QString& program, const QString& parameters);
