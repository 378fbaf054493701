// The questions the window asks for an SSH server: whether to trust a host key that neither
// known_hosts nor the set knows (Yes pins it in the set), and a password or key passphrase that a
// login needs (used once, never kept).
#pragma once

#include "targets/Target.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The text of the host-key question: server, key type, fingerprint, and how to check it.
QString HostKeyQuestionText(const PeerProof& key);

// Asks the user (Yes/No, No by default); true for Yes.
bool AskToTrustHostKey(QWidget* parent, const PeerProof& key);

// Asks for a password or passphrase (prompt says which) in a masked field; nothing on Cancel.
std::optional<QString> AskForSecret(QWidget* parent, const QString& prompt);

// Replace the dialogs in tests: a handler gets the question's text (or the prompt) and answers.
// An empty handler restores the dialog.
void SetHostKeyQuestionHandler(std::function<bool(const QString& text)> handler);
void SetSecretQuestionHandler(std::function<std::optional<QString>(const QString& prompt)> handler);
