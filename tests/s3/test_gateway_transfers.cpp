// Uploads, downloads, listings and refusals against a real Ceph S3 gateway.
#include "support_s3.h"

#include "platform/FileServices.h"

#include <QSet>
#include <QTest>

class TestGatewayTransfers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void RoundTripByteForByte_data();
    void RoundTripByteForByte();
    void ListsPastOneThousandAndDeletes();
    void RefusalsInWords_data();
    void RefusalsInWords();
    void PinnedCertificate();

private:
    TestGateway gateway;
    QString bucket;
    QTemporaryDir dir;
};

void TestGatewayTransfers::initTestCase()
{
    gateway = RunningGateway();
    bucket = FreshBucket(QStringLiteral("transfers"));
    S3Client client;
    SetUpClient(client, gateway, bucket);
    client.CreateBucket();
}

void TestGatewayTransfers::RoundTripByteForByte_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << QStringLiteral("set/empty.txt") << qint64(0);
    QTest::newRow("odd key") << QStringLiteral("set/a b+c%d/ä~é (1).txt") << qint64(70001);
    QTest::newRow("at the threshold") << QStringLiteral("set/16mib.bin") << S3MultipartThreshold;
    // Six parts of 8 MiB (the last one short), four in flight.
    QTest::newRow("multipart") << QStringLiteral("set/big.bin") << qint64(40 * 1024 * 1024 + 12345);
}

void TestGatewayTransfers::RoundTripByteForByte()
{
    QFETCH(QString, key);
    QFETCH(qint64, size);
    const QString source = RandomFile(dir, QStringLiteral("source"), size);
    const FileTimeNs time = 1700000000LL * 1000000000LL + 123456789;
    S3Client client;
    SetUpClient(client, gateway, bucket);
    CountingWatch sent;
    {
        OpenFile file(source);
        client.Put(file.Fd, key, time, &sent);
    }
    QVERIFY(sent.Bytes >= size);

    const S3Object head = client.Head(key);
    QCOMPARE(head.Size, size);
    QVERIFY(head.HasModTime);
    QCOMPARE(head.ModTime, time);
    // A multipart object's ETag is not an MD5 of the whole; it says how many parts it had.
    QCOMPARE(head.ETag.endsWith(QStringLiteral("-6")), size > 40 * 1024 * 1024);

    const QString copy = dir.filePath(QStringLiteral("copy"));
    CountingWatch received;
    {
        OpenFile file(copy, true);
        const S3Object got = client.Get(key, file.Fd, &received);
        QCOMPARE(got.ModTime, time);
    }
    QCOMPARE(received.Bytes.load(), size);
    QVERIFY(FileBytes(copy) == FileBytes(source));
}

void TestGatewayTransfers::ListsPastOneThousandAndDeletes()
{
    S3Client client;
    SetUpClient(client, gateway, bucket);
    const QString one = RandomFile(dir, QStringLiteral("one"), 3);
    constexpr int Count = 1003;
    {
        OpenFile file(one);
        for (int i = 0; i < Count; ++i)
            client.Put(file.Fd, QStringLiteral("many/%1.txt").arg(i, 5, 10, QChar(u'0')), 0);
    }
    QStringList keys;
    client.List(QStringLiteral("many/"), [&](const S3Object& object) {
        keys << object.Key;
        QCOMPARE(object.Size, qint64(3));
        QCOMPARE(object.ETag.size(), 32);  // the MD5 of a single PUT
        QVERIFY(object.Stored.isValid());
    });
    QCOMPARE(keys.size(), Count);
    QCOMPARE(keys.first(), QStringLiteral("many/00000.txt"));
    QCOMPARE(keys.last(), QStringLiteral("many/01002.txt"));
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), Count);

    client.Delete(QStringLiteral("many/00500.txt"));
    client.Delete(QStringLiteral("many/absent.txt"));  // absent: not an error
    int left = 0;
    client.List(QStringLiteral("many/"), [&](const S3Object&) { ++left; });
    QCOMPARE(left, Count - 1);
    try {
        client.Head(QStringLiteral("many/00500.txt"));
        QFAIL("a deleted object is still there");
    } catch (const S3Error& error) {
        QCOMPARE(error.Status, 404L);
    }
}

void TestGatewayTransfers::RefusalsInWords_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("words");
    QTest::newRow("wrong secret") << QStringLiteral("secret")
                                  << QStringLiteral("the secret access key is wrong: the store could not verify the "
                                                    "request's signature (SignatureDoesNotMatch)");
    QTest::newRow("unknown key") << QStringLiteral("key")
                                 << QStringLiteral("the store knows no such access key ID (InvalidAccessKeyId)");
    QTest::newRow("missing bucket") << QStringLiteral("bucket")
                                    << QStringLiteral("bucket 'no-such-bucket-here' does not exist (NoSuchBucket)");
}

void TestGatewayTransfers::RefusalsInWords()
{
    QFETCH(QString, fault);
    QFETCH(QString, words);
    S3Client client;
    SetUpClient(client, gateway, fault == u"bucket" ? QStringLiteral("no-such-bucket-here") : bucket);
    const QByteArray wrongSecret = "not-" + gateway.Secret;
    if (fault == u"secret")
        client.Credentials.Secret = wrongSecret;
    if (fault == u"key")
        client.Credentials.AccessKey = "FERRILONOSUCHKEY";
    const QString source = RandomFile(dir, QStringLiteral("refused"), 10);
    OpenFile file(source);
    try {
        client.Put(file.Fd, QStringLiteral("refused.txt"), 0);
        QFAIL("the store took an upload it must refuse");
    } catch (const S3Error& error) {
        QCOMPARE(error.Message(), QStringLiteral("Couldn't upload 'refused.txt' to S3 store %1:%2: %3")
                                      .arg(gateway.Host).arg(gateway.Port).arg(words));
        QVERIFY(!error.Message().contains(QString::fromUtf8(gateway.Secret)));
        QVERIFY(!error.Message().contains(QString::fromUtf8(wrongSecret)));
    }
}

void TestGatewayTransfers::PinnedCertificate()
{
    const QString source = RandomFile(dir, QStringLiteral("tls"), 1000);
    OpenFile file(source);
    auto attempt = [&](const QString& pin) {
        S3Client client;
        SetUpClient(client, gateway, bucket, gateway.TlsPort);
        client.Https = true;
        client.PinnedFingerprint = pin;
        client.Attempts = 1;
        client.Put(file.Fd, QStringLiteral("tls.txt"), 0);
        return client.Head(QStringLiteral("tls.txt")).Size;
    };
    // The gateway's certificate is self-signed: taken when pinned (in any case, ':' or not) ...
    QCOMPARE(attempt(gateway.Fingerprint.toLower().remove(u':')), qint64(1000));
    // ... and refused before any request when not, with the fingerprint to pin.
    try {
        attempt(QString());
        QFAIL("an untrusted certificate was taken");
    } catch (const S3Error& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("certificate is not trusted")), qPrintable(error.Message()));
        QVERIFY2(error.Message().contains(gateway.Fingerprint), qPrintable(error.Message()));
    }
    try {
        attempt(QString(64, u'A'));
        QFAIL("a certificate other than the pinned one was taken");
    } catch (const S3Error& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("not the pinned one: its SHA-256 fingerprint is ")
                                          + gateway.Fingerprint),
                 qPrintable(error.Message()));
    }
}

QTEST_GUILESS_MAIN(TestGatewayTransfers)
#include "test_gateway_transfers.moc"
