// S3SourceDigest: the checksums a request carries for a range of the file being uploaded, read
// with pread so that parallel parts do not share a file offset.
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct SourceDigest {
    QByteArray Md5Base64;   // for Content-MD5
    QByteArray Sha256Hex;   // for x-amz-content-sha256 (the signed payload)
};

// The size of the regular file open as fd; -1 when it cannot be told.
qint64 SourceSize(int fd);
// MD5 and SHA-256 of length bytes of fd from offset, in one read through a buffer of bounded size.
// Raises Error when the file cannot be read or ends early.
SourceDigest DigestOfRange(int fd, qint64 offset, qint64 length);
