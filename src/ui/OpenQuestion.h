// Questions a running job asks through the window, opened with open() rather than exec(): no
// nested event loop runs while a job waits, and the answer is handed over once, whether by a
// button, Escape or the window's close button.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// A Yes/No message box (No by default); answered(true) for Yes.
void AskYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answered);

// A masked text field with the label prompt; nothing on Cancel. The field is cleared once answered.
void AskForMaskedText(QWidget* parent, const QString& prompt, std::function<void(std::optional<QString>)> answered);
