// AE-2 entries: the key derivation against RFC 3962's PBKDF2-HMAC-SHA1 values and OpenSSL's own
// PBKDF2, the counter layout against AES blocks of little-endian counters, and whole entries read
// back, refused with another password and caught when a byte is changed.
#include "zip/ZipAes.h"

#include <QTest>
#include <openssl/evp.h>

// Checks the AES-256 parts of an encrypted zip entry from the bottom up: password to keys, keys to
// key stream, then a whole entry written and read back. The tests of the keys and the stream
// compare AesKeyMaker and AesStream with published values or with OpenSSL, so an error shared by
// writer and reader cannot hide. The last test joins AesEncryptEntry and AesEntryReader, feeds the
// stored bytes in pieces, calls Finish after the last one, and tells the outcomes apart by the
// exception raised.
class ZipAesTest : public QObject {
    Q_OBJECT
private slots:
    void keyDerivation_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<QByteArray>("expected");
        // Each expected value has 32 bytes, more than the 20 of one HMAC-SHA1, so the derivation
        // must make a second PBKDF2 block and use only 12 bytes of it.
        QTest::newRow("1 round") << QByteArray("password") << QByteArray("ATHENA.MIT.EDUraeburn") << 1
                                 << QByteArray::fromHex("cdedb5281bb2f801565a1122b25635150ad1f7a04bb9f3a333ecc0e2e1f70837");
        QTest::newRow("1200 rounds") << QByteArray("password") << QByteArray("ATHENA.MIT.EDUraeburn") << 1200
                                     << QByteArray::fromHex("5c08eb61fdf71e4e4ec3cf6ba1f5512ba7e52ddbc5e5142f708a31e2e62b1e13");
        // HMAC-SHA1 takes a key of up to 64 bytes as it is and hashes a longer one first; this row
        // and the next stand on the two sides of that choice.
        QTest::newRow("password of a block") << QByteArray(64, 'X') << QByteArray("pass phrase equals block size") << 1200
                                             << QByteArray::fromHex("139c30c0966bc32ba55fdbf212530ac9c5ec59f1a452f5cc9ad940fea0598ed1");
        QTest::newRow("password past a block") << QByteArray(65, 'X') << QByteArray("pass phrase exceeds block size") << 1200
                                               << QByteArray::fromHex("9ccad6d468770cd51b10e6a68721be611a8b4d282601db3b36be9246915ec82a");
    }

    void keyDerivation()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, rounds);
        QFETCH(QByteArray, expected);
        AesKeyMaker maker(password);
        QByteArray out(expected.size(), '\0');
        maker.Derive(reinterpret_cast<const unsigned char*>(salt.constData()), std::size_t(salt.size()), rounds,
                     reinterpret_cast<unsigned char*>(out.data()), std::size_t(out.size()));
        QCOMPARE(out.toHex(), expected.toHex());
    }

    // An entry's 66 bytes of keys are PBKDF2 with 1000 rounds and its 16-byte salt, as OpenSSL makes them.
    void entryKeysAreThoseOfPbkdf2()
    {
        const QByteArray password("correct horse");
        const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        // 32 bytes of encryption key, 32 of authentication key and 2 check bytes, compared below
        // at offsets 0, 32 and 64.
        unsigned char expected[66];
        QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                  reinterpret_cast<const unsigned char*>(salt.constData()), 16, 1000, EVP_sha1(),
                                  66, expected) == 1);
        const AesKeys keys = AesKeyMaker(password).Keys(reinterpret_cast<const unsigned char*>(salt.constData()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(keys.Encryption.data()), 32),
                 QByteArray(reinterpret_cast<const char*>(expected), 32));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(keys.Authentication.data()), 32),
                 QByteArray(reinterpret_cast<const char*>(expected + 32), 32));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(keys.Check.data()), 2),
                 QByteArray(reinterpret_cast<const char*>(expected + 64), 2));
    }

    // Block n of the key stream is AES-256 of the counter n as a little-endian number, from 1; the
    // stream is the same in whatever pieces it is asked for, past the 256 blocks made at once.
    void counterLayout()
    {
        AesKeys keys;
        // The bytes 00 to 1f are also the key of the FIPS-197 example, which lets the block check
        // below use the same keys.
        for (int i = 0; i < 32; ++i)
            keys.Encryption[std::size_t(i)] = quint8(i);
        // Enough to carry the counter out of its low byte: 255 is stored as FF 00, 256 as 00 01
        // and 300 as 2C 01. A big-endian or one-byte counter would give other blocks.
        const int blocks = 300;
        QByteArray counters(blocks * 16, '\0');
        for (int n = 1; n <= blocks; ++n) {
            counters[(n - 1) * 16] = char(n & 0xFF);
            counters[(n - 1) * 16 + 1] = char(n >> 8);
        }
        QByteArray expected(counters.size(), '\0');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int made = 0;
        // ECB encrypts each counter block on its own, which is just what a counter mode key stream
        // is.
        QVERIFY(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, keys.Encryption.data(), nullptr) == 1);
        // With padding off and whole blocks going in, the update gives all 4800 bytes and nothing
        // is left for a final call.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        QVERIFY(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &made,
                                  reinterpret_cast<const unsigned char*>(counters.constData()), int(counters.size())) == 1);
        EVP_CIPHER_CTX_free(ctx);
        // FIPS-197's AES-256 example pins the block cipher itself.
        QCOMPARE(QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089"),
                 [&] {
                     QByteArray out(16, '\0');
                     EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
                     int n = 0;
                     EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, keys.Encryption.data(), nullptr);
                     EVP_CIPHER_CTX_set_padding(c, 0);
                     const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
                     EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                                       reinterpret_cast<const unsigned char*>(plain.constData()), 16);
                     EVP_CIPHER_CTX_free(c);
                     return out;
                 }());

        // Three bytes short of 300 blocks, so the stream ends inside a block.
        QByteArray stream(expected.size() - 3, '\0');  // zeros encrypt to the key stream
        AesStream aes(keys);
        int at = 0;
        // The pieces end at 5, 21, 48 and 4048: twice inside a block, then on block boundaries.
        // The 749 bytes left over cross 4096, the end of the first 256 blocks. The comma keeps the
        // step of at inside the loop body.
        for (int piece : {5, 16, 27, 4000})
            aes.Encrypt(reinterpret_cast<unsigned char*>(stream.data()) + at, std::size_t(piece)), at += piece;
        aes.Encrypt(reinterpret_cast<unsigned char*>(stream.data()) + at, std::size_t(stream.size() - at));
        QCOMPARE(stream.toHex(), expected.left(stream.size()).toHex());
    }

    void entryReadBack_data()
    {
        QTest::addColumn<QByteArray>("readWith");
        QTest::addColumn<int>("flip");  // a stored byte changed, or -1
        QTest::addColumn<QString>("error");
        QTest::newRow("right password") << QByteArray("s3cret pass") << -1 << "";
        QTest::newRow("wrong password") << QByteArray("s3cret pasS") << -1 << "wrong";
        QTest::newRow("data byte changed") << QByteArray("s3cret pass") << 500 << "tampered";
        // Values below -1 count from the entry's end, so -2 is the last byte but one, inside the
        // authentication code.
        QTest::newRow("code byte changed") << QByteArray("s3cret pass") << -2 << "tampered";
    }

    void entryReadBack()
    {
        QFETCH(QByteArray, readWith);
        QFETCH(int, flip);
        QFETCH(QString, error);
        QByteArray data;
        for (int i = 0; i < 5000; ++i)
            data += char(i * 7 % 251);
        QByteArray entry = AesEncryptEntry(AesKeyMaker("s3cret pass"), data.constData(), std::size_t(data.size()));
        // The 28 bytes are a 16-byte salt and 2 check bytes before the data, and a 10-byte
        // authentication code after it.
        QCOMPARE(entry.size(), data.size() + 28);
        QVERIFY(!entry.contains(data.mid(100, 16)));
        if (flip != -1)
            entry[flip >= 0 ? flip : entry.size() + flip] = char(entry[flip >= 0 ? flip : entry.size() + flip] ^ 0x01);
        AesKeyMaker reader(readWith);
        QByteArray got;
        QString raised;
        try {
            AesEntryReader read(reader, quint64(entry.size()));
            QByteArray out;
            // The 5028 bytes go in as six pieces of 777 and one of 366, none of the cuts on a
            // block boundary of the data. Adding out to got after each piece relies on Feed
            // filling out afresh.
            for (qsizetype at = 0; at < entry.size(); at += 777) {
                read.Feed(entry.constData() + at, std::size_t(std::min<qsizetype>(777, entry.size() - at)), out);
                got += out;
            }
            read.Finish();
        } catch (const AesWrongPassword&) {
            raised = "wrong";
        } catch (const AesTampered&) {
            raised = "tampered";
        }
        QCOMPARE(raised, error);
        if (error.isEmpty())
            QCOMPARE(got, data);
        // The code covers the whole entry, so with a changed byte got may already hold data when
        // the failure is raised; only a wrong password must leave it empty.
        if (error == "wrong")
            QVERIFY(got.isEmpty());  // nothing handed on before the check
    }
};

QTEST_GUILESS_MAIN(ZipAesTest)
#include "test_zipaes.moc"
