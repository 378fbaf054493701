// The question the window asks for the password of a set's encrypted archives when the set names no
// source of it and the keyring has none: a masked field (twice for archives still to be written, where
// a typing slip would lock the user out), and an offer to keep it in the keyring under the set's name.
// The dialog is opened without a nested event loop; its answer comes through a callback.
#pragma once

#include "sets/ArchivePassword.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// What the question is for.
enum class PasswordUse { NewArchives, ReadArchives };

// The question's text: the set, what the password is for, and, when wrongFor is given, that the
// last answer did not open it.
QString ArchivePasswordQuestionText(const QString& setName, PasswordUse use, const QString& wrongFor);

using PasswordAnswered = std::function<void(std::optional<PasswordAnswer> answer)>;

// Opens the question (window-modal over parent) and returns at once; answered gets what the user
// gave, or nothing on Cancel, on the window's thread.
void AskForArchivePassword(QWidget* parent, const QString& setName, PasswordUse use, const QString& wrongFor,
                           PasswordAnswered answered);

// Replaces the dialog in tests: handler gets the question's text and answers at once. An empty
// handler restores the dialog.
void SetArchivePasswordQuestionHandler(std::function<std::optional<PasswordAnswer>(const QString& text)> handler);
