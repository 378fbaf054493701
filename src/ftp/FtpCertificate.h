// FtpCertificate: what a user needs to decide whether to trust an FTP server's certificate, and
// the SHA-256 fingerprint texts by which a set pins one.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct FtpCertificate {
    QString Host;          // the host the connection was made to
    QString Subject;       // the certificate's subject, e.g. "CN=nas.local, O=Home"
    QString Issuer;
    QDateTime ValidFrom;   // UTC
    QDateTime ValidUntil;  // UTC
    QString Fingerprint;   // SHA-256 of the certificate, as FingerprintText writes it
    QString Problem;       // why the system does not trust it, in the TLS library's words
    QString PinnedBefore;  // the fingerprint pinned when the server showed this other certificate
};

// A SHA-256 digest as pairs of upper-case hex digits joined by ':' ("AB:CD:..."), the form
// `openssl x509 -fingerprint -sha256` shows.
QString FingerprintText(const QByteArray& digest);

// The 64 hex digits of a fingerprint text in upper case, ':' and blanks left out; empty when text
// is not a SHA-256 fingerprint.
QString NormalFingerprint(const QString& text);
