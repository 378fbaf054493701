#include "ui/HostKeyQuestion.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace {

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

bool AskToTrustHostKey(QWidget* parent, const PeerProof& key)
{
    const QString text = HostKeyQuestionText(key);
    if (HostKeyHandler())
        return HostKeyHandler()(text);
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

std::optional<QString> AskForSecret(QWidget* parent, const QString& prompt)
{
    if (SecretHandler())
        return SecretHandler()(prompt);
    bool given = false;
    QString secret = QInputDialog::getText(parent, QApplication::applicationName(), prompt + u':',
                                           QLineEdit::Password, QString(), &given);
    if (!given)
        return std::nullopt;
    return secret;
}

void SetHostKeyQuestionHandler(std::function<bool(const QString& text)> handler)
{
    HostKeyHandler() = std::move(handler);
}

void SetSecretQuestionHandler(std::function<std::optional<QString>(const QString& prompt)> handler)
{
    SecretHandler() = std::move(handler);
}
