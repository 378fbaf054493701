// S3Listing: the store's XML answers read into values, one page at a time: ListObjectsV2,
// ListMultipartUploads, CreateMultipartUpload; and an object's headers read into an S3Object.
#pragma once

#include "s3/S3Client.h"
#include "s3/S3Signer.h"

#include <QByteArray>
#include <functional>

// The continuation token of a ListObjectsV2 page after calling each for its objects (and folder,
// when given, for its common prefixes); empty when it is the last page. Raises S3Error when body
// is not such a page.
QByteArray ReadObjectPage(const QByteArray& body, const std::function<void(const S3Object&)>& each,
                          const std::function<void(const QString&)>& folder = {});

struct UploadPageMarkers {
    bool More = false;       // the listing is truncated: ask again from the markers
    QByteArray Key;
    QByteArray UploadId;
};
// The markers of the next ListMultipartUploads page after calling each for this page's uploads.
UploadPageMarkers ReadUploadPage(const QByteArray& body, const std::function<void(const S3Upload&)>& each);

// The UploadId of a CreateMultipartUpload answer; empty when there is none.
QString UploadIdOf(const QByteArray& body);

// Size, ETag, time stored and x-amz-meta-mtime from the headers of a HEAD or GET answer.
S3Object ObjectOfHeaders(const QList<S3Pair>& headers);
