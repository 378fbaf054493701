#include "ui/CertificateQuestion.h"

#include <QApplication>
#include <QMessageBox>

namespace {

std::function<bool(const QString&)>& Handler()
{
    static std::function<bool(const QString&)> handler;
    return handler;
}

QString DateText(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")) : QStringLiteral("?");
}

}  // namespace

QString CertificateQuestionText(const FtpCertificate& certificate)
{
    return QStringLiteral("The FTP server %1 shows a certificate that this computer does not trust "
                          "(%2).\n\n"
                          "Subject: %3\nIssuer: %4\nValid from %5 to %6\nSHA-256 fingerprint:\n%7\n\n"
                          "Trust this certificate for this set? Compare the fingerprint with the one the "
                          "server itself shows (on a NAS box, in its settings). Yes pins the certificate "
                          "in the set file; the set then accepts this certificate and no other.")
        .arg(certificate.Host, certificate.Problem, certificate.Subject, certificate.Issuer,
             DateText(certificate.ValidFrom), DateText(certificate.ValidUntil), certificate.Fingerprint);
}

bool AskToTrustCertificate(QWidget* parent, const FtpCertificate& certificate)
{
    const QString text = CertificateQuestionText(certificate);
    if (Handler())
        return Handler()(text);
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void SetCertificateQuestionHandler(std::function<bool(const QString& text)> handler)
{
    Handler() = std::move(handler);
}
