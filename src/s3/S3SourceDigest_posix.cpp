/*
 * Reads a range of an open file once and feeds each block to an MD5 and a SHA-256 context side by
 * side. The descriptor stays the caller's and is not closed here. A range that cannot be read in
 * full ends in an Error, so no digest of a part of it is returned.
 */
#include "s3/S3SourceDigest.h"

#include "platform/Error.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

qint64 SourceSize(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
}

SourceDigest DigestOfRange(int fd, qint64 offset, qint64 length)
{
    constexpr qint64 BufferSize = 1024 * 1024;
    using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Context md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Context sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
    // Between one byte and 1 MiB. A length of 0 skips the loop and gives the digests of empty
    // data.
    QByteArray buffer(int(qMin(BufferSize, qMax<qint64>(length, 1))), Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(qMin<qint64>(buffer.size(), length - done)),
                                  off_t(offset + done));
        // A signal came before any data did: done is unchanged, so the same bytes are asked for
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(QStringLiteral("the file could not be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0)
            throw Error(QStringLiteral("the file became shorter while it was read"));
        EVP_DigestUpdate(md5.get(), buffer.constData(), size_t(n));
        EVP_DigestUpdate(sha.get(), buffer.constData(), size_t(n));
        done += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    SourceDigest result;
    EVP_DigestFinal_ex(md5.get(), digest, &size);
    result.Md5Base64 = QByteArray(reinterpret_cast<const char*>(digest), int(size)).toBase64();
    // digest can be used again because the MD5 has already been copied out as text.
    EVP_DigestFinal_ex(sha.get(), digest, &size);
    result.Sha256Hex = QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
    return result;
}
