// The application's one error display and its short notices. Handlers can be replaced, so tests
// capture what would be shown and unattended runs print instead of opening a box nobody answers.
#pragma once

#include <QString>
#include <functional>

using MessageHandler = std::function<void(const QString& text)>;

// Shows an error that ended a command (a message box by default).
void ShowError(const QString& text);
// Shows a short notice, such as a refusal with its reason (a message box by default).
void ShowMessage(const QString& text);

// Runs handler as one command: an error it raises (Error or any other exception) ends it there and
// is shown by ShowError, so no exception crosses the event loop. False when an error was shown.
bool RunShowingErrors(const std::function<void()>& handler);

// Replace the handlers; an empty handler restores the default message box.
void SetErrorHandler(MessageHandler handler);
void SetMessageHandler(MessageHandler handler);

// Sends errors and notices to standard error, one line each: for unattended runs, where no one
// would answer a message box.
void SendMessagesToStderr();
