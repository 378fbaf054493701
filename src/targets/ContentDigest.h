// ContentDigest: the checksum of local bytes (sent to an FTP server, or a file) in one of the algorithms
// servers offer for their own files, so the server's answer can be compared with it.
#pragma once

#include "platform/TransferWatch.h"

#include <QString>
#include <QtGlobal>
#include <memory>

class QCryptographicHash;

class ContentDigest {
public:
    // algorithm as TargetHash names it: "SHA-256", "SHA-1", "MD5"; anything else is "CRC32".
    explicit ContentDigest(const QString& algorithm);
    ~ContentDigest();
    ContentDigest(ContentDigest&&) noexcept;
    ContentDigest& operator=(ContentDigest&&) noexcept;

    // Adds count bytes, in the order they were sent.
    void Add(const char* bytes, qint64 count);
    const QString& Algorithm() const { return algorithm; }
    // Lower-case hexadecimal, as TargetHash holds it.
    QString Hex() const;
    qint64 Bytes() const { return bytes; }

    // The digest of the local file at path (opened by its exact bytes). Raises FileError, and
    // TransferStopped when watch says stop.
    static ContentDigest OfFile(const QString& path, const QString& algorithm, TransferWatch* watch = nullptr);

private:
    QString algorithm;
    std::unique_ptr<QCryptographicHash> hash;  // null for CRC32
    quint32 crc = 0;
    qint64 bytes = 0;
};
