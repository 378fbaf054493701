// The SHA-1 block functions are OpenSSL's own; they are marked deprecated only in favour of EVP,
// which cannot keep a half-done HMAC state to copy once per PBKDF2 round.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "zip/ZipAes.h"

#include "platform/PathBytes.h"
#include "zip/PreviousArchive.h"

#include <QScopeGuard>
#include <QtEndian>
#include <fcntl.h>
#include <unistd.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int Rounds = 1000;
constexpr std::size_t Block = 16;

void Put16(unsigned char* at, quint16 value)
{
    at[0] = quint8(value);
    at[1] = quint8(value >> 8);
}

}  // namespace

struct AesKeyMaker::Pads {
    SHA_CTX Inner;  // SHA-1 state after the key xor ipad
    SHA_CTX Outer;  // after the key xor opad
};

AesKeyMaker::AesKeyMaker(const QByteArray& password) : pads(std::make_unique<Pads>())
{
    unsigned char key[SHA_CBLOCK] = {};
    if (password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const unsigned char*>(password.constData()), std::size_t(password.size()), key);
    else
        std::memcpy(key, password.constData(), std::size_t(password.size()));
    unsigned char inner[SHA_CBLOCK];
    unsigned char outer[SHA_CBLOCK];
    for (int i = 0; i < SHA_CBLOCK; ++i) {
        inner[i] = key[i] ^ 0x36;
        outer[i] = key[i] ^ 0x5c;
    }
    SHA1_Init(&pads->Inner);
    SHA1_Update(&pads->Inner, inner, SHA_CBLOCK);
    SHA1_Init(&pads->Outer);
    SHA1_Update(&pads->Outer, outer, SHA_CBLOCK);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
}

AesKeyMaker::~AesKeyMaker()
{
    OPENSSL_cleanse(pads.get(), sizeof(Pads));
}

namespace {

// One SHA-1 block holding a 20-byte digest after a 64-byte pad: the digest, the end mark and the
// bit length of 84 bytes, so each HMAC half of a round is one compression and no buffering.
struct DigestBlock {
    unsigned char Bytes[SHA_CBLOCK] = {};
    DigestBlock()
    {
        Bytes[SHA_DIGEST_LENGTH] = 0x80;
        Bytes[SHA_CBLOCK - 2] = quint8(((SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8) >> 8);
        Bytes[SHA_CBLOCK - 1] = quint8((SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8);
    }
    // Puts the state's digest (big-endian words) at the start of the block.
    void Take(const SHA_CTX& ctx)
    {
        const quint32 words[5] = {qToBigEndian(quint32(ctx.h0)), qToBigEndian(quint32(ctx.h1)),
                                  qToBigEndian(quint32(ctx.h2)), qToBigEndian(quint32(ctx.h3)),
                                  qToBigEndian(quint32(ctx.h4))};
        std::memcpy(Bytes, words, sizeof words);
    }
};

// Sets the chaining words of ctx to those of from: all a one-block compression reads.
inline void Restart(SHA_CTX& ctx, const SHA_CTX& from)
{
    ctx.h0 = from.h0;
    ctx.h1 = from.h1;
    ctx.h2 = from.h2;
    ctx.h3 = from.h3;
    ctx.h4 = from.h4;
}

}  // namespace

void AesKeyMaker::Derive(const unsigned char* salt, std::size_t saltSize, int rounds, unsigned char* out,
                         std::size_t size) const
{
    DigestBlock block;
    for (quint32 index = 1; size > 0; ++index) {
        const unsigned char count[4] = {quint8(index >> 24), quint8(index >> 16), quint8(index >> 8), quint8(index)};
        unsigned char t[SHA_DIGEST_LENGTH];
        SHA_CTX ctx = pads->Inner;
        SHA1_Update(&ctx, salt, saltSize);
        SHA1_Update(&ctx, count, 4);
        SHA1_Final(block.Bytes, &ctx);
        ctx = pads->Outer;
        SHA1_Transform(&ctx, block.Bytes);
        block.Take(ctx);
        std::memcpy(t, block.Bytes, SHA_DIGEST_LENGTH);
        for (int round = 1; round < rounds; ++round) {
            Restart(ctx, pads->Inner);
            SHA1_Transform(&ctx, block.Bytes);
            block.Take(ctx);
            Restart(ctx, pads->Outer);
            SHA1_Transform(&ctx, block.Bytes);
            block.Take(ctx);
            for (int i = 0; i < SHA_DIGEST_LENGTH; ++i)
                t[i] ^= block.Bytes[i];
        }
        const std::size_t now = std::min<std::size_t>(size, SHA_DIGEST_LENGTH);
        std::memcpy(out, t, now);
        OPENSSL_cleanse(t, sizeof t);
        out += now;
        size -= now;
    }
    OPENSSL_cleanse(block.Bytes, sizeof block.Bytes);
}

AesKeys AesKeyMaker::Keys(const unsigned char* salt) const
{
    unsigned char bytes[66];
    Derive(salt, AesSaltSize, Rounds, bytes, sizeof bytes);
    AesKeys keys;
    std::memcpy(keys.Encryption.data(), bytes, 32);
    std::memcpy(keys.Authentication.data(), bytes + 32, 32);
    std::memcpy(keys.Check.data(), bytes + 64, 2);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return keys;
}

struct AesStream::State {
    EVP_CIPHER_CTX* Cipher = nullptr;
    EVP_MAC* Mac = nullptr;
    EVP_MAC_CTX* MacCtx = nullptr;
    unsigned char Counter[Block] = {};
    unsigned char Stream[Block * 256] = {};
    std::size_t Used = 0;  // bytes of Stream handed out
    std::size_t Ready = 0; // bytes of Stream made
};

AesStream::AesStream(const AesKeys& keys) : state(std::make_unique<State>())
{
    state->Cipher = EVP_CIPHER_CTX_new();
    state->Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->MacCtx = state->Mac ? EVP_MAC_CTX_new(state->Mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!state->Cipher || !state->MacCtx
        || EVP_EncryptInit_ex(state->Cipher, EVP_aes_256_ecb(), nullptr, keys.Encryption.data(), nullptr) != 1
        || EVP_MAC_init(state->MacCtx, keys.Authentication.data(), keys.Authentication.size(), params) != 1)
        throw Error(QStringLiteral("OpenSSL could not set up AES-256 and HMAC-SHA1"));
    EVP_CIPHER_CTX_set_padding(state->Cipher, 0);
}

AesStream::~AesStream()
{
    EVP_MAC_CTX_free(state->MacCtx);
    EVP_MAC_free(state->Mac);
    EVP_CIPHER_CTX_free(state->Cipher);
    OPENSSL_cleanse(state.get(), sizeof(State));
}

void AesStream::Crypt(unsigned char* data, std::size_t size)
{
    while (size > 0) {
        if (state->Used == state->Ready) {
            // The next counter blocks, encrypted in one call.
            unsigned char counters[sizeof state->Stream];
            for (std::size_t b = 0; b < sizeof counters / Block; ++b) {
                for (std::size_t i = 0; i < Block && ++state->Counter[i] == 0; ++i) {
                }
                std::memcpy(counters + b * Block, state->Counter, Block);
            }
            int made = 0;
            if (EVP_EncryptUpdate(state->Cipher, state->Stream, &made, counters, int(sizeof counters)) != 1)
                throw Error(QStringLiteral("OpenSSL could not encrypt"));
            state->Ready = std::size_t(made);
            state->Used = 0;
        }
        const std::size_t now = std::min(size, state->Ready - state->Used);
        const unsigned char* key = state->Stream + state->Used;
        for (std::size_t i = 0; i < now; ++i)
            data[i] ^= key[i];
        state->Used += now;
        data += now;
        size -= now;
    }
}

void AesStream::Encrypt(unsigned char* data, std::size_t size)
{
    Crypt(data, size);
    EVP_MAC_update(state->MacCtx, data, size);
}

void AesStream::Decrypt(unsigned char* data, std::size_t size)
{
    EVP_MAC_update(state->MacCtx, data, size);
    Crypt(data, size);
}

std::array<unsigned char, AesCodeSize> AesStream::Code()
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_MAC_final(state->MacCtx, mac, &length, sizeof mac) != 1 || length < AesCodeSize)
        throw Error(QStringLiteral("OpenSSL could not finish HMAC-SHA1"));
    std::array<unsigned char, AesCodeSize> code;
    std::memcpy(code.data(), mac, AesCodeSize);
    return code;
}

QByteArray AesExtraField(quint16 method)
{
    unsigned char field[11];
    Put16(field, AesExtraId);
    Put16(field + 2, 7);
    Put16(field + 4, 2);  // AE-2: the CRC-32 is not stored
    field[6] = 'A';
    field[7] = 'E';
    field[8] = 3;         // AES-256
    Put16(field + 9, method);
    return QByteArray(reinterpret_cast<const char*>(field), sizeof field);
}

void AesRandomSalt(unsigned char* salt)
{
    if (RAND_bytes(salt, int(AesSaltSize)) != 1)
        throw Error(QStringLiteral("The system gave no random bytes for the encryption"));
}

QByteArray AesEncryptEntry(const AesKeyMaker& keys, const char* data, std::size_t size)
{
    QByteArray entry(qsizetype(AesHeaderSize + size + AesCodeSize), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(entry.data());
    AesRandomSalt(out);
    const AesKeys made = keys.Keys(out);
    std::memcpy(out + AesSaltSize, made.Check.data(), 2);
    std::memcpy(out + AesHeaderSize, data, size);
    AesStream stream(made);
    stream.Encrypt(out + AesHeaderSize, size);
    const auto code = stream.Code();
    std::memcpy(out + AesHeaderSize + size, code.data(), AesCodeSize);
    return entry;
}

void MarkAesEntries(const QString& path)
{
    std::vector<std::pair<quint64, quint64>> marks;  // local and central header offsets
    {
        PreviousArchive archive(path);
        for (const CarriedEntry& entry : archive.Entries()) {
            if (entry.Method == 0 && ExtraField(entry.CentralExtra, AesExtraId))
                marks.emplace_back(entry.LocalHeaderOffset, entry.CentralHeaderOffset);
        }
    }
    if (marks.empty())
        return;
    // The archive is this run's own, under its exact bytes; a link is never written through.
    const int fd = ::open(PathBytes(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("Couldn't open %1 to mark its encrypted entries").arg(ReadablePath(path)));
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    unsigned char version[2];
    unsigned char method[2];
    Put16(version, AesVersionNeeded);
    Put16(method, AesMethod);
    auto write = [&](quint64 at, const unsigned char* bytes) {
        if (::pwrite(fd, bytes, 2, off_t(at)) != 2)
            throw Error(QStringLiteral("Couldn't mark the encrypted entries of %1").arg(ReadablePath(path)));
    };
    for (const auto& [local, central] : marks) {
        write(local + 4, version);
        write(local + 8, method);
        write(central + 6, version);
        write(central + 10, method);
    }
}

AesEntryReader::AesEntryReader(const AesKeyMaker& keys, quint64 storedSize) : makers(keys), stored(storedSize)
{
    if (stored < AesHeaderSize + AesCodeSize)
        throw AesTampered(QStringLiteral("the encrypted entry is too short"));
}

AesEntryReader::~AesEntryReader() = default;

void AesEntryReader::Feed(const char* data, std::size_t size, QByteArray& out)
{
    out.clear();
    if (!stream) {
        const std::size_t take = std::min(size, AesHeaderSize - std::size_t(header.size()));
        header.append(data, qsizetype(take));
        data += take;
        size -= take;
        fed += take;
        if (std::size_t(header.size()) < AesHeaderSize)
            return;
        const auto* salt = reinterpret_cast<const unsigned char*>(header.constData());
        const AesKeys keys = makers.Keys(salt);
        if (std::memcmp(keys.Check.data(), salt + AesSaltSize, 2) != 0)
            throw AesWrongPassword(QStringLiteral("wrong password"));
        stream = std::make_unique<AesStream>(keys);
    }
    // The code is the last 10 stored bytes: only what lies before it is decrypted.
    const quint64 dataEnd = stored - AesCodeSize;
    const std::size_t isData = fed >= dataEnd ? 0 : std::size_t(std::min<quint64>(size, dataEnd - fed));
    out.append(data, qsizetype(isData));
    stream->Decrypt(reinterpret_cast<unsigned char*>(out.data()), std::size_t(out.size()));
    tail.append(data + isData, qsizetype(size - isData));
    fed += size;
}

void AesEntryReader::Finish()
{
    if (!stream || fed != stored || std::size_t(tail.size()) != AesCodeSize)
        throw AesTampered(QStringLiteral("the encrypted entry is cut short"));
    const auto code = stream->Code();
    if (std::memcmp(code.data(), tail.constData(), AesCodeSize) != 0)
        throw AesTampered(QStringLiteral("its authentication code does not match: damaged or changed"));
}
