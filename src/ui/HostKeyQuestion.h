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

// Asks the user (Yes/No, No by default) without a nested event loop; answered(true) for Yes, once.
void AskToTrustHostKey(QWidget* parent, const PeerProof& key, std::function<void(bool)> answered);

// Asks for a password or passphrase (prompt says which) in a masked field, without a nested event
// loop; answered once, with nothing on Cancel.
void AskForSecret(QWidget* parent, const QString& prompt, std::function<void(std::optional<QString>)> answered);

// Replace the dialogs in tests: a handler gets the question's text (or the prompt) and answers.
// An empty handler restores the dialog.
void SetHostKeyQuestionHandler(std::function<bool(const QString& text)> handler);
void SetSecretQuestionHandler(std::function<std::optional<QString>(const QString& prompt)> handler);
