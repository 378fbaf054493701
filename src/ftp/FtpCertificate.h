// FtpCertificate: what a user needs to decide whether to trust an FTP server's certificate; the
// fingerprint texts by which a set pins one are in platform/CertificateFingerprint.h.
#pragma once

#include "platform/CertificateFingerprint.h"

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
