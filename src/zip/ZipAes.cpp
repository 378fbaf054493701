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
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <cstring>

namespace {

// Readers derive their keys with the same count, so another value here would make the password
// check fail in them.
constexpr int Rounds = 1000;
constexpr std::size_t Block = 16;

// The bytes are set one by one, low byte first as in zip headers, so the host's byte order doesn't
// matter: 0x9901 becomes 01 99.
void Put16(unsigned char* at, quint16 value)
{
    at[0] = quint8(value);
    at[1] = quint8(value >> 8);
}

}  // namespace

// Each HMAC starts from a copy of these states instead of hashing the pads again, which saves two
// compressions per HMAC.
struct AesKeyMaker::Pads {
    SHA_CTX Inner;  // SHA-1 state after the key xor ipad
    SHA_CTX Outer;  // after the key xor opad
};

AesKeyMaker::AesKeyMaker(const QByteArray& password) : pads(std::make_unique<Pads>())
{
    // The zero fill is part of HMAC: a password shorter than 64 bytes is padded with zeros, and a
    // longer one is replaced by its 20-byte digest. One of exactly 64 bytes is used as it stands.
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
    // Each state takes exactly one full block, so nothing stays buffered and h0 to h4 are the
    // whole state. Restart and LaneFromPad depend on that.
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
    // These states are enough to derive keys without the password, so they are wiped before the
    // pointer frees them.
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
        // The length is (64 + 20) * 8 = 672 bits, or 0x02A0, so the last two bytes become 02 and
        // A0. The zeros between the end mark and the length are the rest of the SHA-1 padding.
        Bytes[SHA_CBLOCK - 2] = quint8(((SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8) >> 8);
        Bytes[SHA_CBLOCK - 1] = quint8((SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8);
    }
    // Puts the state's digest (big-endian words) at the start of the block.
    void Take(const SHA_CTX& ctx)
    {
        const quint32 words[5] = {qToBigEndian(quint32(ctx.h0)), qToBigEndian(quint32(ctx.h1)),
                                  qToBigEndian(quint32(ctx.h2)), qToBigEndian(quint32(ctx.h3)),
                                  qToBigEndian(quint32(ctx.h4))};
        // Only the first 20 bytes change, so the end mark and the length from the constructor
        // serve every later round.
        std::memcpy(Bytes, words, sizeof words);
    }
};

// Sets the chaining words of ctx to those of from: all a one-block compression reads.
inline void Restart(SHA_CTX& ctx, const SHA_CTX& from)
{
    // The byte count and the buffer of ctx are not touched, so after this the context is fit for
    // SHA1_Transform but not for SHA1_Update or SHA1_Final.
    ctx.h0 = from.h0;
    ctx.h1 = from.h1;
    ctx.h2 = from.h2;
    ctx.h3 = from.h3;
    ctx.h4 = from.h4;
}


#if defined(__x86_64__)
// With the CPU's SHA instructions, the four PBKDF2 blocks of an entry's 66 key bytes run side by
// side: one chain is bound by the latency of those instructions, four fill the gaps. The chaining
// words stay in the instructions' register layout, which is also the layout of the next message.
#define FERRILO_SHA_LANES __attribute__((target("sha,sse4.1,ssse3")))

// Must return true before a function marked FERRILO_SHA_LANES is called: those are built for these
// instructions whatever the rest of the build targets, and would fault on a CPU without them.
bool CpuHasSha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    // Leaf 7 reports the SHA instructions in EBX bit 29. The bit is kept here because the next
    // query overwrites b.
    const bool sha = (b >> 29) & 1;
    __get_cpuid(1, &a, &b, &c, &d);
    return sha && ((c >> 19) & 1) && ((c >> 9) & 1);  // SSE4.1 and SSSE3
}

// Abcd holds h0 in its highest 32-bit element down to h3 in its lowest. E holds h4 in its highest
// element, with zeros below when it comes from LaneFromPad or LaneFromDigest.
struct LaneState {
    __m128i Abcd;
    __m128i E;
};

// F is a template argument because the instruction takes it as an immediate. It selects the
// function and constant of a 20-round stage: 0 for rounds 0 to 19, up to 3 for rounds 60 to 79.
template <int F>
FERRILO_SHA_LANES inline __m128i Rounds4(__m128i abcd, __m128i e)
{
    return _mm_sha1rnds4_epu32(abcd, e, F);
}

// One compression of each lane's state with its 16 message words (m[lane][0..3] in register form).
template <int N>
FERRILO_SHA_LANES inline void CompressLanes(LaneState (&state)[N], __m128i (&m)[N][4])
{
    // The E of a group of four rounds comes from the A of four rounds before. So abcd is kept in
    // e0 or e1 before each group, in turn, and sha1nexte rotates it and adds the message words for
    // the next one.
    __m128i e0[N], e1[N], abcd[N], save[N];
    for (int l = 0; l < N; ++l) {
        abcd[l] = state[l].Abcd;
        save[l] = state[l].E;
        // The first group has no earlier A to rotate, so E is added to the message words directly.
        e0[l] = _mm_add_epi32(state[l].E, m[l][0]);
        e1[l] = abcd[l];
        abcd[l] = _mm_sha1rnds4_epu32(abcd[l], e0[l], 0);
    }
// Group g does rounds 4g to 4g+3 in all lanes before the next group starts, which interleaves the
// lanes. The four message registers are a ring in which later words replace earlier ones: those
// for group 4 are built in mm[0] by msg1 in group 1, the xor in group 2 and msg2 in group 3. The
// bounds on g stop this once group 19 has its words. So m is used up by the call and must be
// filled again before the next.
#define FERRILO_GROUP(g, f)                                                                   \
    for (int l = 0; l < N; ++l) {                                                             \
        __m128i* mm = m[l];                                                                   \
        if ((g) % 2) {                                                                        \
            e1[l] = _mm_sha1nexte_epu32(e1[l], mm[(g) % 4]);                                  \
            e0[l] = abcd[l];                                                                  \
            abcd[l] = Rounds4<f>(abcd[l], e1[l]);                                             \
        } else {                                                                              \
            e0[l] = _mm_sha1nexte_epu32(e0[l], mm[(g) % 4]);                                  \
            e1[l] = abcd[l];                                                                  \
            abcd[l] = Rounds4<f>(abcd[l], e0[l]);                                             \
        }                                                                                     \
        if ((g) >= 3 && (g) <= 18)                                                            \
            mm[((g) + 1) % 4] = _mm_sha1msg2_epu32(mm[((g) + 1) % 4], mm[(g) % 4]);           \
        if ((g) <= 16)                                                                        \
            mm[((g) + 3) % 4] = _mm_sha1msg1_epu32(mm[((g) + 3) % 4], mm[(g) % 4]);           \
        if ((g) >= 2 && (g) <= 17)                                                            \
            mm[((g) + 2) % 4] = _mm_xor_si128(mm[((g) + 2) % 4], mm[(g) % 4]);                \
    }
    // Group 0 was done above. With it there are 20 groups of four rounds, and f changes after
    // every fifth, that is, every 20 rounds.
    FERRILO_GROUP(1, 0)
    FERRILO_GROUP(2, 0) FERRILO_GROUP(3, 0) FERRILO_GROUP(4, 0)
    FERRILO_GROUP(5, 1) FERRILO_GROUP(6, 1) FERRILO_GROUP(7, 1) FERRILO_GROUP(8, 1) FERRILO_GROUP(9, 1)
    FERRILO_GROUP(10, 2) FERRILO_GROUP(11, 2) FERRILO_GROUP(12, 2) FERRILO_GROUP(13, 2) FERRILO_GROUP(14, 2)
    FERRILO_GROUP(15, 3) FERRILO_GROUP(16, 3) FERRILO_GROUP(17, 3) FERRILO_GROUP(18, 3) FERRILO_GROUP(19, 3)
#undef FERRILO_GROUP
    for (int l = 0; l < N; ++l) {
        // Adds the starting state, as SHA-1 does at the end of a block. Group 19 is odd, so it is
        // e0 that holds the abcd from before the last four rounds, whose A becomes the final E.
        state[l].E = _mm_sha1nexte_epu32(e0[l], save[l]);
        state[l].Abcd = _mm_add_epi32(abcd[l], state[l].Abcd);
    }
}

FERRILO_SHA_LANES LaneState LaneFromDigest(const unsigned char* digest)
{
    // The mask reverses all 16 bytes, which turns the big-endian words into integers and puts the
    // first word in the highest element in one step. The last 4 digest bytes are read on their
    // own, as a second 16-byte load would run past the 20 bytes.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    quint32 e;
    std::memcpy(&e, digest + 16, 4);
    return {_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), mask),
            _mm_set_epi32(int(qFromBigEndian(e)), 0, 0, 0)};
}

// The words of a SHA_CTX are integers already, so they are placed in lane order without a byte
// swap.
FERRILO_SHA_LANES LaneState LaneFromPad(const SHA_CTX& pad)
{
    return {_mm_set_epi32(int(pad.h0), int(pad.h1), int(pad.h2), int(pad.h3)), _mm_set_epi32(int(pad.h4), 0, 0, 0)};
}

FERRILO_SHA_LANES void DigestFromLane(const LaneState& lane, unsigned char* digest)
{
    // Reversing the bytes is its own inverse, so the mask is the same as in LaneFromDigest.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi8(lane.Abcd, mask));
    const quint32 e = qToBigEndian(quint32(_mm_extract_epi32(lane.E, 3)));
    std::memcpy(digest + 16, &e, 4);
}

// Rounds 2..rounds of four PBKDF2 chains whose first round gave u[l]; the xor of all rounds to t[l].
FERRILO_SHA_LANES void ChainLanes(const SHA_CTX& innerPad, const SHA_CTX& outerPad, const unsigned char (*u)[SHA_DIGEST_LENGTH],
                                  int rounds, unsigned char (*t)[SHA_DIGEST_LENGTH])
{
    constexpr int N = 4;
    const LaneState inner = LaneFromPad(innerPad);
    const LaneState outer = LaneFromPad(outerPad);
    // The message after a digest: the end mark, then the bit length of a pad block and a digest.
    const __m128i mark = _mm_set_epi32(0, int(0x80000000u), 0, 0);
    // The highest element is the first word of a register, so 672 in the lowest one is message
    // word 15, and the mark above is word 5, right after the five digest words.
    const __m128i length = _mm_set_epi32(0, 0, 0, (SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8);
    // Selects the highest element, where h4 sits; it becomes message word 4, beside the end mark.
    const __m128i low = _mm_set_epi32(-1, 0, 0, 0);
    LaneState now[N];
    LaneState sum[N];
    for (int l = 0; l < N; ++l)
        now[l] = sum[l] = LaneFromDigest(u[l]);
    // Starts at 1 because Derive has done the first round: 1000 rounds take 999 passes here.
    for (int round = 1; round < rounds; ++round) {
        // The first half hashes the last result from the inner pad state, the second hashes that
        // digest from the outer one. Together they are one HMAC.
        for (int half = 0; half < 2; ++half) {
            __m128i m[N][4];
            for (int l = 0; l < N; ++l) {
                // The digest must go into the message before now[l] is set to the pad state below,
                // which overwrites it.
                m[l][0] = now[l].Abcd;
                m[l][1] = _mm_or_si128(_mm_and_si128(now[l].E, low), mark);
                m[l][2] = _mm_setzero_si128();
                m[l][3] = length;
                now[l] = half == 0 ? inner : outer;
            }
            CompressLanes<N>(now, m);
        }
        // Digests are summed in register form, so bytes are swapped only on the way in and out of
        // the chain, not in each round.
        for (int l = 0; l < N; ++l) {
            sum[l].Abcd = _mm_xor_si128(sum[l].Abcd, now[l].Abcd);
            sum[l].E = _mm_xor_si128(sum[l].E, now[l].E);
        }
    }
    for (int l = 0; l < N; ++l)
        DigestFromLane(sum[l], t[l]);
}
#endif
}  // namespace

// Block i of the output is the xor of all rounds of an HMAC chain that starts from the salt and
// the number i. The lanes and the plain loop below give the same bytes, and a last partial block
// is cut to size.
void AesKeyMaker::Derive(const unsigned char* salt, std::size_t saltSize, int rounds, unsigned char* out,
                         std::size_t size) const
{
#if defined(__x86_64__)
    // A local static is set once, even when several worker threads get here together.
    static const bool lanes = CpuHasSha();
    // With a single round there is no chain to run side by side, so the plain loop takes it.
    if (lanes && rounds > 1) {
        unsigned char u[4][SHA_DIGEST_LENGTH];
        unsigned char t[4][SHA_DIGEST_LENGTH];
        // Four blocks are made at a time, and those beyond size are dropped. For 66 bytes one pass
        // is enough: 20 + 20 + 20 + 6.
        for (quint32 first = 1; size > 0; first += 4) {
            for (quint32 l = 0; l < 4; ++l) {
                const quint32 index = first + l;
                // PBKDF2 appends the block number to the salt as four big-endian bytes, counted
                // from 1.
                const unsigned char count[4] = {quint8(index >> 24), quint8(index >> 16), quint8(index >> 8), quint8(index)};
                SHA_CTX ctx = pads->Inner;
                // The salt may have any length, so the first round goes through SHA1_Update and
                // SHA1_Final, which do the padding. The fixed blocks of the later rounds fit only
                // a 20-byte message.
                SHA1_Update(&ctx, salt, saltSize);
                SHA1_Update(&ctx, count, 4);
                SHA1_Final(u[l], &ctx);
                ctx = pads->Outer;
                SHA1_Update(&ctx, u[l], SHA_DIGEST_LENGTH);
                SHA1_Final(u[l], &ctx);
            }
            ChainLanes(pads->Inner, pads->Outer, u, rounds, t);
            for (int l = 0; l < 4 && size > 0; ++l) {
                const std::size_t now = std::min<std::size_t>(size, SHA_DIGEST_LENGTH);
                std::memcpy(out, t[l], now);
                out += now;
                size -= now;
            }
        }
        OPENSSL_cleanse(u, sizeof u);
        OPENSSL_cleanse(t, sizeof t);
        return;
    }
#endif
    DigestBlock block;
    for (quint32 index = 1; size > 0; ++index) {
        const unsigned char count[4] = {quint8(index >> 24), quint8(index >> 16), quint8(index >> 8), quint8(index)};
        unsigned char t[SHA_DIGEST_LENGTH];
        SHA_CTX ctx = pads->Inner;
        SHA1_Update(&ctx, salt, saltSize);
        SHA1_Update(&ctx, count, 4);
        // Writes just the first 20 bytes of the block, whose end mark and length are already in
        // place, so the outer half can be a bare SHA1_Transform.
        SHA1_Final(block.Bytes, &ctx);
        ctx = pads->Outer;
        SHA1_Transform(&ctx, block.Bytes);
        block.Take(ctx);
        std::memcpy(t, block.Bytes, SHA_DIGEST_LENGTH);
        // Each pass hashes the previous digest, which stays in block, and t gathers the xor of
        // them all.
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
    // 32 bytes of AES key, 32 of HMAC key and 2 of password check, cut from one output in that
    // order. The salt must have AesSaltSize bytes.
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
    // Starts at zero, but Crypt adds one before it uses the counter, so the first block encrypted
    // is number 1.
    unsigned char Counter[Block] = {};
    // Key stream for 256 blocks, or 4096 bytes. What one call leaves over is used by the next, so
    // the sizes of the pieces don't change the result.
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
    // The pointers are tested first, so the init calls never get a null context. AES runs in ECB
    // mode only to encrypt counter blocks: OpenSSL's own counter mode counts big-endian, while
    // this format counts little-endian.
    if (!state->Cipher || !state->MacCtx
        || EVP_EncryptInit_ex(state->Cipher, EVP_aes_256_ecb(), nullptr, keys.Encryption.data(), nullptr) != 1
        || EVP_MAC_init(state->MacCtx, keys.Authentication.data(), keys.Authentication.size(), params) != 1)
        throw Error(QStringLiteral("OpenSSL could not set up AES-256 and HMAC-SHA1"));
    EVP_CIPHER_CTX_set_padding(state->Cipher, 0);
}

AesStream::~AesStream()
{
    // The contexts go first, since the wipe below also clears the pointers to them. OpenSSL's free
    // functions accept null.
    EVP_MAC_CTX_free(state->MacCtx);
    EVP_MAC_free(state->Mac);
    EVP_CIPHER_CTX_free(state->Cipher);
    OPENSSL_cleanse(state.get(), sizeof(State));
}

// Encrypts and decrypts alike, as both are an xor with the same key stream. The position carries
// over from call to call, so data must come in order and without gaps.
void AesStream::Crypt(unsigned char* data, std::size_t size)
{
    while (size > 0) {
        if (state->Used == state->Ready) {
            // The next counter blocks, encrypted in one call.
            unsigned char counters[sizeof state->Stream];
            for (std::size_t b = 0; b < sizeof counters / Block; ++b) {
                // Adds one to a little-endian number: the loop moves to the next byte only when
                // this one wrapped to 0, so FF 00 becomes 00 01.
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
    // The code covers the encrypted bytes, so the HMAC must run after the xor here, and before it
    // in Decrypt, where the xor overwrites them.
    Crypt(data, size);
    EVP_MAC_update(state->MacCtx, data, size);
}

void AesStream::Decrypt(unsigned char* data, std::size_t size)
{
    EVP_MAC_update(state->MacCtx, data, size);
    Crypt(data, size);
}

// Finishes the HMAC, so it is called once, after the last piece. HMAC-SHA1 gives 20 bytes, of
// which the format keeps the first 10.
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
    // Counts the bytes after the id and this size: 2 for the version, 2 for the letters, 1 for the
    // strength and 2 for the method.
    Put16(field + 2, 7);
    Put16(field + 4, 2);  // AE-2: the CRC-32 is not stored
    field[6] = 'A';
    field[7] = 'E';
    field[8] = 3;         // AES-256
    Put16(field + 9, method);
    return QByteArray(reinterpret_cast<const char*>(field), sizeof field);
}

// Every entry needs its own salt. The counter starts at 1 each time, so two entries with the same
// password and salt would be encrypted with the same key stream.
void AesRandomSalt(unsigned char* salt)
{
    if (RAND_bytes(salt, int(AesSaltSize)) != 1)
        throw Error(QStringLiteral("The system gave no random bytes for the encryption"));
}

QByteArray AesEncryptEntry(const AesKeyMaker& keys, const char* data, std::size_t size)
{
    // For 100 bytes of data this is 128: 16 of salt, 2 of check, 100 of data and 10 of code.
    QByteArray entry(qsizetype(AesHeaderSize + size + AesCodeSize), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(entry.data());
    // The salt is made in its final place, and must be there before Keys reads it from the buffer.
    AesRandomSalt(out);
    const AesKeys made = keys.Keys(out);
    std::memcpy(out + AesSaltSize, made.Check.data(), 2);
    // The data is copied first and encrypted in the copy, so the caller's bytes stay as they were.
    // Salt and check are not covered by the code.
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
            // Entries already marked have method 99 and are passed over, so a second call changes
            // nothing.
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
    // Both headers hold version and method and must agree. The central one has an extra 2-byte
    // field, "version made by", after its signature, so its offsets are 6 and 10 instead of 4 and
    // 8.
    for (const auto& [local, central] : marks) {
        write(local + 4, version);
        write(local + 8, method);
        write(central + 6, version);
        write(central + 10, method);
    }
}

// Keeps a reference to keys, which must outlive the reader. The least size is 28 bytes, the entry
// of an empty file, and the check also keeps stored - AesCodeSize in Feed from wrapping below
// zero.
AesEntryReader::AesEntryReader(const AesKeyMaker& keys, quint64 storedSize) : makers(keys), stored(storedSize)
{
    if (stored < AesHeaderSize + AesCodeSize)
        throw AesTampered(QStringLiteral("the encrypted entry is too short"));
}

AesEntryReader::~AesEntryReader() = default;

// What comes out is decrypted but not yet verified: the caller can rely on it only once Finish has
// returned.
void AesEntryReader::Feed(const char* data, std::size_t size, QByteArray& out)
{
    out.clear();
    if (!stream) {
        // Salt and check may arrive in pieces. After a first piece of 10 bytes, the next gives 8
        // to the header and the rest goes on as data.
        const std::size_t take = std::min(size, AesHeaderSize - std::size_t(header.size()));
        header.append(data, qsizetype(take));
        data += take;
        size -= take;
        fed += take;
        if (std::size_t(header.size()) < AesHeaderSize)
            return;
        const auto* salt = reinterpret_cast<const unsigned char*>(header.constData());
        const AesKeys keys = makers.Keys(salt);
        // Two bytes let about one wrong password in 65536 through; the code in Finish then rejects
        // it.
        if (std::memcmp(keys.Check.data(), salt + AesSaltSize, 2) != 0)
            throw AesWrongPassword(QStringLiteral("wrong password"));
        stream = std::make_unique<AesStream>(keys);
    }
    // The code is the last 10 stored bytes: only what lies before it is decrypted.
    const quint64 dataEnd = stored - AesCodeSize;
    // With 128 stored bytes the data ends at 118. If 100 have been fed and 28 come, 18 are data
    // and 10 go to tail.
    const std::size_t isData = fed >= dataEnd ? 0 : std::size_t(std::min<quint64>(size, dataEnd - fed));
    out.append(data, qsizetype(isData));
    stream->Decrypt(reinterpret_cast<unsigned char*>(out.data()), std::size_t(out.size()));
    tail.append(data + isData, qsizetype(size - isData));
    fed += size;
}

void AesEntryReader::Finish()
{
    // Also refuses an entry that was fed too many bytes. The test for stream comes first because
    // without the whole header there is no HMAC to finish.
    if (!stream || fed != stored || std::size_t(tail.size()) != AesCodeSize)
        throw AesTampered(QStringLiteral("the encrypted entry is cut short"));
    const auto code = stream->Code();
    if (std::memcmp(code.data(), tail.constData(), AesCodeSize) != 0)
        throw AesTampered(QStringLiteral("its authentication code does not match: damaged or changed"));
}
