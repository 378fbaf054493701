// The SHA-256 fingerprint texts by which a set pins a server's certificate (FTP over TLS, S3).
#pragma once

#include <QByteArray>
#include <QString>

// A SHA-256 digest as pairs of upper-case hex digits joined by ':' ("AB:CD:..."), the form
// `openssl x509 -fingerprint -sha256` shows.
QString FingerprintText(const QByteArray& digest);

// The 64 hex digits of a fingerprint text in upper case, ':' and blanks left out; empty when text
// is not a SHA-256 fingerprint.
QString NormalFingerprint(const QString& text);
