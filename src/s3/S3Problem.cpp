/*
 * Turns a store's error answer into one sentence for the user. S3ProblemText asks S3ErrorCode for
 * the code in the XML and looks it up in a fixed table; when there is no code or no row for it,
 * the HTTP status picks a more general sentence. The code, the status or both follow in
 * parentheses, so the exact answer can still be told from the message.
 */
#include "s3/S3Problem.h"

#include <QXmlStreamReader>

QString S3ErrorCode(const QByteArray& body)
{
    // A body that is not well-formed XML puts the reader in its error state, where atEnd() is
    // true: the loop ends and, unless a code was found before that, the result is empty.
    QXmlStreamReader xml(body);
    bool inError = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A Code counts only once an Error element has begun, so one in some other document is
        // passed over. The cut at 64 characters bounds how much of the store's text can reach a
        // message.
        if (xml.name() == u"Error")
            inError = true;
        else if (inError && xml.name() == u"Code")
            return xml.readElementText().trimmed().left(64);
    }
    return QString();
}

QString S3ProblemText(long status, const QByteArray& body, const QString& bucket)
{
    const QString code = S3ErrorCode(body);
    struct Meaning {
        const char16_t* Code;
        const char16_t* Words;
    };
    static const Meaning meanings[] = {
        {u"SignatureDoesNotMatch", u"the secret access key is wrong: the store could not verify the request's signature"},
        {u"InvalidAccessKeyId", u"the store knows no such access key ID"},
        {u"AccessDenied", u"access denied: these credentials may not do this"},
        {u"NoSuchBucket", u"bucket '%1' does not exist"},
        {u"NoSuchKey", u"there is no such object"},
        {u"NoSuchUpload", u"the multipart upload is no longer there"},
        {u"SlowDown", u"the store is overloaded and asks to slow down"},
        {u"ServiceUnavailable", u"the store is not available at the moment"},
        {u"RequestTimeTooSkewed", u"this computer's clock is too far from the store's: set the clock right"},
        {u"BadDigest", u"the data changed on the way to the store (checksum mismatch)"},
        {u"InvalidDigest", u"the data changed on the way to the store (checksum mismatch)"},
        {u"XAmzContentSHA256Mismatch", u"the data changed on the way to the store (checksum mismatch)"},
        {u"QuotaExceeded", u"the account's quota at the store is used up"},
        {u"EntityTooLarge", u"the object is larger than the store takes"},
        {u"InvalidBucketName", u"'%1' is not a bucket name the store takes"},
        {u"BucketAlreadyExists", u"bucket '%1' belongs to someone else"},
        {u"InvalidPart", u"a part of the multipart upload is missing at the store"},
        {u"RequestTimeout", u"the store gave up waiting for the request's data"},
        {u"InternalError", u"the store had an internal error"},
        {u"PermanentRedirect", u"bucket '%1' is served at another endpoint: name that one in the target"},
        {u"AuthorizationHeaderMalformed", u"the store expects another region: set the target's region"},
        {u"InvalidRequest", u"the store refused the request as invalid"},
    };
    for (const Meaning& meaning : meanings) {
        // An empty code matches no row and so falls through to the status.
        if (code == QStringView(meaning.Code)) {
            QString words = QString::fromUtf16(meaning.Words);
            // Only some rows have a place for the bucket; arg() on a text without one would log a
            // warning.
            if (words.contains(u"%1"))
                words = words.arg(bucket);
            // Both places are filled in one pass, so a '%2' that came in with the bucket name is
            // not taken for a place.
            return QStringLiteral("%1 (%2)").arg(words, code);
        }
    }
    // Answers without a document (HEAD) or with a code not known here.
    QString words;
    switch (status) {
    case 400: words = QStringLiteral("the store refused the request as malformed"); break;
    case 401:
    case 403: words = QStringLiteral("access denied: the credentials are wrong or may not do this"); break;
    case 404: words = QStringLiteral("not found"); break;
    case 409: words = QStringLiteral("the request conflicts with the state of the bucket"); break;
    case 500: words = QStringLiteral("the store had an internal error"); break;
    case 503: words = QStringLiteral("the store is not available at the moment"); break;
    default: words = QStringLiteral("the store refused the request"); break;
    }
    // The code goes in last, so a '%' in it is not read as a place. A HEAD answered with 404 gives
    // "not found (HTTP 404)".
    return code.isEmpty() ? QStringLiteral("%1 (HTTP %2)").arg(words).arg(status)
                          : QStringLiteral("%1 (HTTP %2, %3)").arg(words).arg(status).arg(code);
}
