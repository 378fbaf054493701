// The user's own command after a failed run (the set's "onfailure"): started without a shell, with
// the set, the outcome and the first failure line in its environment, and not waited for.
#pragma once

#include <QString>

// Splits command into words by CommandWords (quotes, no expansions) and starts it
// detached with FERRILO_SET, FERRILO_OUTCOME and FERRILO_FAILURE set; its output goes nowhere. False
// when the command is empty, leaves a quote open or could not be started.
bool StartFailureCommand(const QString& command, const QString& setName, const QString& outcome,
                         const QString& failure);
