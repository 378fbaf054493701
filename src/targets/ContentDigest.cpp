/*
 * Computes a checksum over bytes fed in pieces, either with a Qt hash object or with zlib's CRC-32
 * kept as a running number. Which one is used is settled in the constructor by whether hash is
 * set.
 */
#include "targets/ContentDigest.h"

#include "platform/FileServices.h"

#include <QCryptographicHash>
#include <zlib.h>

namespace {

constexpr qint64 ReadBlock = 256 * 1024;

}  // namespace

ContentDigest::ContentDigest(const QString& name)
{
    if (name == u"SHA-256")
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    else if (name == u"SHA-1")
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    else if (name == u"MD5")
        hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    // Holds what is really computed, not what was asked for: asking for "SHA-512" leaves hash null
    // and makes this "CRC32".
    algorithm = hash ? name : QStringLiteral("CRC32");
}

ContentDigest::~ContentDigest() = default;
ContentDigest::ContentDigest(ContentDigest&&) noexcept = default;
ContentDigest& ContentDigest::operator=(ContentDigest&&) noexcept = default;

void ContentDigest::Add(const char* data, qint64 count)
{
    if (count <= 0)
        return;
    if (hash)
        hash->addData(QByteArrayView(data, count));
    else
        crc = quint32(crc32_z(crc, reinterpret_cast<const Bytef*>(data), std::size_t(count)));
    bytes += count;
}

QString ContentDigest::Hex() const
{
    if (hash)
        return QString::fromLatin1(hash->result().toHex());
    // Padded to eight digits, so a crc of 0x1a2b gives "00001a2b".
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

ContentDigest ContentDigest::OfFile(const QString& path, const QString& algorithm, TransferWatch* watch)
{
    ContentDigest digest(algorithm);
    SourceFile file(path);
    const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
    for (qint64 got = 0; (got = file.Read(buffer.get(), ReadBlock)) > 0;) {
        // The block counts before the watch is asked; a stop then throws, so no digest of part of
        // a file is returned.
        digest.Add(buffer.get(), got);
        if (!TransferGoesOn(watch, got))
            throw TransferStopped();
    }
    return digest;
}
