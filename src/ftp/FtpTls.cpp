// Explicit FTP over TLS: AUTH TLS on the control connection, the certificate checked against the
// system's store and the host name or against the pinned fingerprint, and data connections that
// resume the control connection's session and must show the same certificate.
#include "ftp/FtpSession.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslError>

namespace {

QString Joined(const QStringList& parts)
{
    return parts.join(QStringLiteral(", "));
}

FtpCertificate Described(const QSslCertificate& certificate, const QString& host, const QList<QSslError>& errors)
{
    FtpCertificate shown;
    shown.Host = host;
    shown.Subject = certificate.subjectDisplayName();
    if (!certificate.subjectInfo(QSslCertificate::Organization).isEmpty())
        shown.Subject = Joined({shown.Subject, Joined(certificate.subjectInfo(QSslCertificate::Organization))});
    shown.Issuer = certificate.issuerDisplayName();
    if (!certificate.issuerInfo(QSslCertificate::Organization).isEmpty())
        shown.Issuer = Joined({shown.Issuer, Joined(certificate.issuerInfo(QSslCertificate::Organization))});
    shown.ValidFrom = certificate.effectiveDate().toUTC();
    shown.ValidUntil = certificate.expiryDate().toUTC();
    shown.Fingerprint = FingerprintText(certificate.digest(QCryptographicHash::Sha256));
    QStringList problems;
    for (const QSslError& error : errors)
        problems << error.errorString();
    problems.removeDuplicates();
    shown.Problem = problems.join(QStringLiteral("; "));
    return shown;
}

// The configuration of every TLS connection of a session: TLS 1.2 or newer, and the session kept
// so that data connections can resume it.
QSslConfiguration TlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    return configuration;
}

}  // namespace

void FtpClient::Session::SecureControl()
{
    const FtpReply reply = Command(QStringLiteral("AUTH"), QStringLiteral("TLS"));
    if (reply.Code != 234) {
        Control.abort();
        throw FtpTlsRefused(QStringLiteral("FTP server %1 does not offer TLS: %2").arg(Where, reply.Text()));
    }
    QSslConfiguration configuration = TlsConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    Control.setSslConfiguration(configuration);
    Control.setPeerVerifyName(Owner.Host);
    // The handshake is let through whatever the verification says; the decision is made below,
    // before a single byte of the login is sent.
    QObject::connect(&Control, &QSslSocket::sslErrors, &Control, [this] { Control.ignoreSslErrors(); });
    QObject::connect(&Control, &QSslSocket::newSessionTicketReceived, &Control, [this] { ServerSendsTickets = true; });
    Control.startClientEncryption();
    if (!Control.waitForEncrypted(qMax(0, Owner.TimeoutMs)))
        Break(QStringLiteral("No TLS connection with FTP server %1: %2").arg(Where, Control.errorString()));

    const QSslCertificate certificate = Control.peerCertificate();
    if (certificate.isNull())
        Break(QStringLiteral("FTP server %1 showed no certificate").arg(Where));
    ServerDigest = certificate.digest(QCryptographicHash::Sha256);
    FtpCertificate shown = Described(certificate, Owner.Host, Control.sslHandshakeErrors());
    const QString pinned = NormalFingerprint(Owner.PinnedFingerprint);
    const bool changed = !Owner.PinnedFingerprint.isEmpty() && pinned != NormalFingerprint(shown.Fingerprint);
    bool accepted = false;
    if (!Owner.PinnedFingerprint.isEmpty() && !changed) {
        accepted = true;
    } else if (!changed && Control.sslHandshakeErrors().isEmpty()) {
        accepted = true;
    } else {
        // A renewed certificate is asked about like an unknown one, with the old fingerprint beside.
        if (changed)
            shown.PinnedBefore = Owner.PinnedFingerprint;
        if (Owner.TrustQuestion && Owner.TrustQuestion(shown)) {
            Owner.PinnedFingerprint = shown.Fingerprint;
            accepted = true;
        }
    }
    if (!accepted) {
        Control.abort();
        const QString text =
            changed ? QStringLiteral("The certificate of FTP server %1 is not the pinned one: its SHA-256 "
                                     "fingerprint is %2").arg(Where, shown.Fingerprint)
                    : QStringLiteral("The certificate of FTP server %1 is not trusted (%2): its SHA-256 "
                                     "fingerprint is %3").arg(Where, shown.Problem, shown.Fingerprint);
        throw FtpCertificateRefused(text, shown, changed);
    }
}

void FtpClient::Session::SecureData(QSslSocket& data, const QString& failure)
{
    // The control connection's configuration carries its session, which the server may require
    // a data connection to resume.
    QSslConfiguration configuration = Control.sslConfiguration();
    // The server proves itself below by showing the control connection's certificate.
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    data.setSslConfiguration(configuration);
    data.setPeerVerifyName(Owner.Host);
    QObject::connect(&data, &QSslSocket::sslErrors, &data, [&data] { data.ignoreSslErrors(); });
    DataTickets = 0;
    QObject::connect(&data, &QSslSocket::newSessionTicketReceived, &data, [this] { ++DataTickets; });
    data.startClientEncryption();
    if (!data.waitForEncrypted(qMax(0, Owner.TimeoutMs)))
        DataFailed(data, failure, QStringLiteral("no TLS on the data connection: ") + data.errorString());
    if (data.peerCertificate().digest(QCryptographicHash::Sha256) != ServerDigest)
        DataFailed(data, failure, QStringLiteral("the data connection showed another certificate"));
}

void FtpClient::Session::SettleData(QSslSocket& data)
{
    // Tickets come right after the handshake; most have arrived long before an upload ends.
    constexpr int TicketWaitMs = 2000;
    constexpr int StepMs = 10;
    if (Tls && ServerSendsTickets && data.sessionProtocol() == QSsl::TlsV1_3) {
        const QDeadlineTimer deadline(qMin(TicketWaitMs, qMax(0, Owner.TimeoutMs)));
        while (DataTickets == 0 && !deadline.hasExpired() && data.state() == QAbstractSocket::ConnectedState)
            data.waitForReadyRead(StepMs);
        // A server that sends them on the control connection only is not waited for again.
        if (DataTickets == 0)
            ServerSendsTickets = false;
    }
    data.waitForReadyRead(0);
    data.readAll();
}
