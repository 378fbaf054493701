/*
 * Puts two SSH questions to the user, trust in a host key and a secret for a login, and hands the
 * answer to a callback. Each question first looks for a replacement handler, kept for the whole
 * process; with one set, the callback runs before the asking function returns, and otherwise the
 * dialog takes the callback over.
 */
#include "ui/HostKeyQuestion.h"

#include "ui/OpenQuestion.h"

namespace {

// A static inside a function is built on first use, so a handler can be set from any other static
// initialiser.
std::function<bool(const QString&)>& HostKeyHandler()
{
    static std::function<bool(const QString&)> handler;
    return handler;
}

std::function<std::optional<QString>(const QString&)>& SecretHandler()
{
    static std::function<std::optional<QString>(const QString&)> handler;
    return handler;
}

}  // namespace

QString HostKeyQuestionText(const PeerProof& key)
{
    // The last argument picks the server's key file: "ssh-ed25519" loses its first four characters
    // and gives ssh_host_ed25519_key.pub, while "ecdsa-sha2-nistp256" lacks the "ssh-" prefix and
    // gives ssh_host_ecdsa_key.pub. Passing all four texts in one arg call keeps a "%1" inside a
    // value from being replaced in turn.
    return QStringLiteral("The SSH server %1 is not known to this computer: neither ~/.ssh/known_hosts nor this "
                          "set holds its host key.\n\n"
                          "Key type: %2\nFingerprint: %3\n\n"
                          "Trust this host key for this set? Compare the fingerprint with the one the server "
                          "itself shows (ssh-keygen -l -f /etc/ssh/ssh_host_%4_key.pub on the server, or the "
                          "NAS box's settings). Yes pins the key in the set file; the set then accepts this "
                          "key and no other.")
        .arg(key.Host, key.Type, key.Fingerprint,
             key.Type.startsWith(QStringLiteral("ssh-")) ? key.Type.mid(4) : QStringLiteral("ecdsa"));
}

void AskToTrustHostKey(QWidget* parent, const PeerProof& key, std::function<void(bool)> answered)
{
    const QString text = HostKeyQuestionText(key);
    if (HostKeyHandler()) {
        answered(HostKeyHandler()(text));
        return;
    }
    AskYesNo(parent, text, std::move(answered));
}

void AskForSecret(QWidget* parent, const QString& prompt, std::function<void(std::optional<QString>)> answered)
{
    if (SecretHandler()) {
        answered(SecretHandler()(prompt));
        return;
    }
    AskForMaskedText(parent, prompt, std::move(answered));
}

void SetHostKeyQuestionHandler(std::function<bool(const QString& text)> handler)
{
    HostKeyHandler() = std::move(handler);
}

void SetSecretQuestionHandler(std::function<std::optional<QString>(const QString& prompt)> handler)
{
    SecretHandler() = std::move(handler);
}
