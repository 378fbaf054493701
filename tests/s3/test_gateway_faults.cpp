// Multipart uploads that do not finish: stopped by the user, or cut by a gateway that dies. Neither
// may leave an object under the final name, nor parts at the store once the clean-up has run.
#include "support_s3.h"

#include <QTest>
#include <csignal>

class TestGatewayFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void StopInsideAnUpload_data();
    void StopInsideAnUpload();
    void GatewayKilledMidUpload();
    void cleanupTestCase();

private:
    void ExpectNoObject(S3Client& client, const QString& key);
    int Unfinished(S3Client& client, const QString& prefix);
    TestGateway gateway;
    QString bucket;
    QTemporaryDir dir;
    QString big;
    bool extraStarted = false;
};

void TestGatewayFaults::initTestCase()
{
    gateway = RunningGateway();
    bucket = FreshBucket(QStringLiteral("faults"));
    S3Client client;
    SetUpClient(client, gateway, bucket);
    client.CreateBucket();
    big = RandomFile(dir, QStringLiteral("big"), 40 * 1024 * 1024);
}

void TestGatewayFaults::ExpectNoObject(S3Client& client, const QString& key)
{
    try {
        client.Head(key);
        QFAIL("an object stands under the final name");
    } catch (const S3Error& error) {
        QCOMPARE(error.Status, 404L);
    }
}

int TestGatewayFaults::Unfinished(S3Client& client, const QString& prefix)
{
    int count = 0;
    client.ListUnfinished(prefix, [&](const S3Upload&) { ++count; });
    return count;
}

void TestGatewayFaults::StopInsideAnUpload_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("stopAfter");
    QTest::newRow("single PUT") << QStringLiteral("stopped/single.bin") << qint64(10 * 1024 * 1024)
                                << qint64(1024 * 1024);
    // Inside the second round of parts, with four in flight.
    QTest::newRow("multipart") << QStringLiteral("stopped/big.bin") << qint64(40 * 1024 * 1024)
                               << qint64(12 * 1024 * 1024);
}

void TestGatewayFaults::StopInsideAnUpload()
{
    QFETCH(QString, key);
    QFETCH(qint64, size);
    QFETCH(qint64, stopAfter);
    S3Client client;
    SetUpClient(client, gateway, bucket);
    CountingWatch watch;
    watch.StopAfter = stopAfter;
    OpenFile file(size == 40 * 1024 * 1024 ? big : RandomFile(dir, QStringLiteral("single"), size));
    QVERIFY_THROWS_EXCEPTION(TransferStopped, client.Put(file.Fd, key, 0, &watch));
    QVERIFY(watch.Bytes < size);
    ExpectNoObject(client, key);
    QCOMPARE(Unfinished(client, QStringLiteral("stopped/")), 0);
}

void TestGatewayFaults::GatewayKilledMidUpload()
{
    // A gateway of its own on the same cluster, so the other tests' gateway lives on.
    const quint16 port = quint16(GatewayScript(QStringLiteral("gateway-start"), {QStringLiteral("b")}).trimmed().toUInt());
    QVERIFY(port != 0);
    extraStarted = true;
    S3Client client;
    SetUpClient(client, gateway, bucket, port);
    client.Attempts = 2;
    client.TimeoutMs = 5000;
    CountingWatch watch;
    watch.ActAfter = 10 * 1024 * 1024;
    watch.Act = [] { GatewayScript(QStringLiteral("gateway-kill"), {QStringLiteral("b")}); };
    {
        OpenFile file(big);
        try {
            client.Put(file.Fd, QStringLiteral("killed/big.bin"), 0, &watch);
            QFAIL("the upload went through a dead gateway");
        } catch (const S3Error& error) {
            QVERIFY2(error.Message().startsWith(QStringLiteral("Couldn't upload 'killed/big.bin' to S3 store")),
                     qPrintable(error.Message()));
            // The abort could not reach the store either, and the message says what is left.
            QVERIFY2(error.Message().contains(QStringLiteral("until the next run removes them")),
                     qPrintable(error.Message()));
        }
    }
    S3Client other;
    SetUpClient(other, gateway, bucket);
    ExpectNoObject(other, QStringLiteral("killed/big.bin"));
    QCOMPARE(Unfinished(other, QStringLiteral("killed/")), 1);

    // The next run, through the restarted gateway, aborts what is left under its prefix only.
    GatewayScript(QStringLiteral("gateway-start"), {QStringLiteral("b")});
    S3Client next;
    SetUpClient(next, gateway, bucket, port);
    QCOMPARE(next.AbortUnfinished(QStringLiteral("elsewhere/")), 0);
    QCOMPARE(next.AbortUnfinished(QStringLiteral("killed/")), 1);
    QCOMPARE(Unfinished(next, QStringLiteral("killed/")), 0);
    ExpectNoObject(next, QStringLiteral("killed/big.bin"));
}

void TestGatewayFaults::cleanupTestCase()
{
    if (extraStarted)
        GatewayScript(QStringLiteral("gateway-kill"), {QStringLiteral("b")});
}

QTEST_GUILESS_MAIN(TestGatewayFaults)
#include "test_gateway_faults.moc"
