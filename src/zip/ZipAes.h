// ZipAes: zip entries encrypted in WinZip's AE-2 form with AES-256, as 7-Zip, bsdtar and WinZip
// read them. An entry's data is a 16-byte random salt, a 2-byte password check, the (deflated or
// stored) data encrypted with AES-256 in counter mode and a 10-byte HMAC-SHA1 code of the encrypted
// data; keys come from PBKDF2-HMAC-SHA1 (1000 rounds) of the password and the salt. The entry's
// method is 99, its extra field 0x9901 holds the real method, and its CRC-32 is not stored.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <memory>

inline constexpr quint16 AesMethod = 99;
inline constexpr quint16 AesExtraId = 0x9901;
inline constexpr std::size_t AesSaltSize = 16;
inline constexpr std::size_t AesHeaderSize = AesSaltSize + 2;  // salt and password check
inline constexpr std::size_t AesCodeSize = 10;
inline constexpr quint16 AesVersionNeeded = 51;

// The password does not match an entry's password check.
class AesWrongPassword : public Error {
public:
    using Error::Error;
};
// An entry's authentication code does not match its data: damaged, or changed on purpose.
class AesTampered : public Error {
public:
    using Error::Error;
};

// The keys of one entry: AES key, HMAC key and the 2-byte password check.
struct AesKeys {
    std::array<unsigned char, 32> Encryption{};
    std::array<unsigned char, 32> Authentication{};
    std::array<unsigned char, 2> Check{};
};

// PBKDF2-HMAC-SHA1 of password and salt, 1000 rounds, 66 bytes; with the HMAC pads of the password
// worked out once, as every entry of a run uses the same password.
class AesKeyMaker {
public:
    explicit AesKeyMaker(const QByteArray& password);
    ~AesKeyMaker();
    AesKeyMaker(const AesKeyMaker&) = delete;
    AesKeyMaker& operator=(const AesKeyMaker&) = delete;
    // Any length of output (the general PBKDF2), for checks against published values.
    void Derive(const unsigned char* salt, std::size_t saltSize, int rounds, unsigned char* out, std::size_t size) const;
    AesKeys Keys(const unsigned char* salt) const;

private:
    struct Pads;
    std::unique_ptr<Pads> pads;
};

// AES-256 in WinZip's counter layout (a 128-bit little-endian block counter starting at 1) and the
// HMAC-SHA1 of the encrypted bytes. Encrypt and Decrypt work in place, in any pieces.
class AesStream {
public:
    explicit AesStream(const AesKeys& keys);
    ~AesStream();
    AesStream(const AesStream&) = delete;
    AesStream& operator=(const AesStream&) = delete;
    void Encrypt(unsigned char* data, std::size_t size);
    void Decrypt(unsigned char* data, std::size_t size);
    // The first 10 bytes of the HMAC-SHA1 of everything encrypted or decrypted so far.
    std::array<unsigned char, AesCodeSize> Code();

private:
    void Crypt(unsigned char* data, std::size_t size);
    struct State;
    std::unique_ptr<State> state;
};

// The 11 bytes of the 0x9901 extra field for an entry whose real method is method.
QByteArray AesExtraField(quint16 method);
// Random salt bytes from the system's generator. Raises Error when it fails.
void AesRandomSalt(unsigned char* salt);
// Encrypts a whole entry's data: salt, check, encrypted data and code, in one buffer.
QByteArray AesEncryptEntry(const AesKeyMaker& keys, const char* data, std::size_t size);

// Sets method 99 (and version needed 5.1) in the local and central headers of every entry of the
// closed archive at path that carries the 0x9901 field: the zip writer knows only methods 0 and 8,
// so those entries are written as stored and marked here; their data is left as it is. Raises Error.
void MarkAesEntries(const QString& path);

// Reads one AE-2 entry whose stored bytes come through next (called until it returns 0): checks
// the password before anything is handed on, decrypts, and hands the data (still deflated when
// the real method is 8) to sink; checks the code at the end. Raises AesWrongPassword or AesTampered.
class AesEntryReader {
public:
    AesEntryReader(const AesKeyMaker& keys, quint64 storedSize);
    ~AesEntryReader();
    // Feeds stored bytes in order; returns the decrypted bytes ready so far in out.
    void Feed(const char* data, std::size_t size, QByteArray& out);
    // After the last stored byte: checks the code. Raises AesTampered.
    void Finish();

private:
    const AesKeyMaker& makers;
    quint64 stored;
    quint64 fed = 0;
    QByteArray header;
    QByteArray tail;  // the last bytes seen, which may be the code
    std::unique_ptr<AesStream> stream;
};
