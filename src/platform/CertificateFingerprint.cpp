/*
 * Turns a digest into display text and reduces a fingerprint text to bare upper-case digits, so
 * that two spellings of one fingerprint compare equal as strings.
 */
#include "platform/CertificateFingerprint.h"

QString FingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString NormalFingerprint(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c == u':' || c == u' ')
            continue;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return QString();
        digits += c.toUpper();
    }
    // 64 digits are the 32 bytes of a SHA-256 digest.
    return digits.size() == 64 ? digits : QString();
}
