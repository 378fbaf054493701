/*
 * Turns the store's XML answers and object headers into S3Object and S3Upload values. The two page
 * readers walk the children of one root element, hand each entry to a callback as soon as it is
 * parsed, and return what the caller needs to ask for the next page. Errors are tested after the
 * walk, so entries may already have been delivered when S3Error is raised.
 */
#include "s3/S3Listing.h"

#include <QXmlStreamReader>

namespace {

// An ETag comes in double quotes, which are no part of the value here: "abc" in quotes becomes
// abc. The size test keeps a lone quote from counting as both ends.
QString Unquoted(QString etag)
{
    if (etag.size() >= 2 && etag.startsWith(u'"') && etag.endsWith(u'"'))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

QDateTime IsoTime(const QString& text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that fits neither form gives an invalid time and raises nothing.
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time.toUTC();
}

}  // namespace

// The result is the token for the next page, and empty means this was the last one. The body must
// be a complete document with the root ListBucketResult.
QByteArray ReadObjectPage(const QByteArray& body, const std::function<void(const S3Object&)>& each,
                          const std::function<void(const QString&)>& folder)
{
    QXmlStreamReader xml(body);
    bool truncated = false;
    bool isPage = false;
    QByteArray token;
    // One root element; reading past its end would count as a cut document.
    if (xml.readNextStartElement() && xml.name() == u"ListBucketResult") {
        isPage = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"IsTruncated") {
                // The flag and the token may come in either order, so they are only compared once
                // the whole page is read.
                truncated = xml.readElementText() == u"true";
            } else if (xml.name() == u"NextContinuationToken") {
                token = xml.readElementText().toUtf8();
            } else if (xml.name() == u"Contents") {
                S3Object object;
                // Each child must be consumed, by readElementText or skipCurrentElement, for the
                // loop to end at the closing Contents tag. Fields that are absent keep the
                // defaults of S3Object.
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"Key")
                        object.Key = xml.readElementText();
                    else if (xml.name() == u"Size")
                        object.Size = xml.readElementText().toLongLong();
                    else if (xml.name() == u"ETag")
                        object.ETag = Unquoted(xml.readElementText());
                    else if (xml.name() == u"LastModified")
                        object.Stored = IsoTime(xml.readElementText());
                    else
                        xml.skipCurrentElement();
                }
                each(object);
            } else if (xml.name() == u"CommonPrefixes" && folder) {
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"Prefix")
                        folder(xml.readElementText());
                    else
                        xml.skipCurrentElement();
                }
            } else {
                // Also takes CommonPrefixes when no folder callback was given.
                xml.skipCurrentElement();
            }
        }
    }
    // A parse error makes readNextStartElement return false, so the loops end as they would on a
    // good page; only hasError tells the two apart.
    if (!isPage || xml.hasError())
        throw S3Error(QStringLiteral("the store's listing could not be read"));
    // An empty token would look like the last page, and the rest of the objects would silently be
    // missing.
    if (truncated && token.isEmpty())
        throw S3Error(QStringLiteral("the store's listing is cut short without a continuation token"));
    return truncated ? token : QByteArray();
}

// Works as ReadObjectPage does, but a position in this list is made of a key and an upload id, so
// both markers are returned together with the More flag.
UploadPageMarkers ReadUploadPage(const QByteArray& body, const std::function<void(const S3Upload&)>& each)
{
    QXmlStreamReader xml(body);
    UploadPageMarkers markers;
    bool isPage = false;
    // One root element; reading past its end would count as a cut document.
    if (xml.readNextStartElement() && xml.name() == u"ListMultipartUploadsResult") {
        isPage = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"IsTruncated") {
                markers.More = xml.readElementText() == u"true";
            } else if (xml.name() == u"NextKeyMarker") {
                markers.Key = xml.readElementText().toUtf8();
            } else if (xml.name() == u"NextUploadIdMarker") {
                markers.UploadId = xml.readElementText().toUtf8();
            } else if (xml.name() == u"Upload") {
                S3Upload upload;
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"Key")
                        upload.Key = xml.readElementText();
                    else if (xml.name() == u"UploadId")
                        upload.UploadId = xml.readElementText();
                    else
                        xml.skipCurrentElement();
                }
                each(upload);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    if (!isPage || xml.hasError())
        throw S3Error(QStringLiteral("the store's list of unfinished uploads could not be read"));
    // Only the key marker is required; the upload id marker may be empty.
    if (markers.More && markers.Key.isEmpty())
        throw S3Error(QStringLiteral("the store's list of unfinished uploads is cut short without a marker"));
    return markers;
}

QString UploadIdOf(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    // Takes the first UploadId at any depth and does not check the root. A body without one, or
    // one that breaks off before it, gives an empty string, which the caller has to test for.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"UploadId")
            return xml.readElementText().trimmed();
    }
    return QString();
}

// Expects names in lower case, as ReadHeader stores them. Key stays unset, because the headers
// read here do not carry it.
S3Object ObjectOfHeaders(const QList<S3Pair>& headers)
{
    S3Object object;
    for (const S3Pair& header : headers) {
        // A length that is not a number becomes 0, as toLongLong gives on failure.
        if (header.first == "content-length")
            object.Size = header.second.toLongLong();
        else if (header.first == "etag")
            object.ETag = Unquoted(QString::fromUtf8(header.second));
        else if (header.first == "last-modified")
            object.Stored = QDateTime::fromString(QString::fromLatin1(header.second), Qt::RFC2822Date).toUTC();
        else if (header.first == "x-amz-meta-mtime")
            object.HasModTime = S3Client::ParseModTime(header.second, object.ModTime);
    }
    return object;
}
