// Which answers are sent again and how often. A gateway cannot be made to answer 503 at will, so a
// scripted HTTP server on 127.0.0.1 plays the store here; it checks no signature.
#include "support_s3.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

namespace {

// Answers the n-th request with the n-th status of its script (the last one repeats).
class ScriptedStore : public QThread {
public:
    explicit ScriptedStore(QList<int> script) : statuses(std::move(script)) {}
    ~ScriptedStore() override
    {
        requestInterruption();
        wait();
    }
    quint16 Start()
    {
        start();
        ready.acquire();
        return port;
    }
    std::atomic<int> Requests{0};

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        ready.release();
        while (!isInterruptionRequested()) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            while (!isInterruptionRequested() && Serve(*socket)) {
            }
        }
    }

private:
    bool Serve(QTcpSocket& socket)
    {
        QByteArray head;
        while (!head.contains("\r\n\r\n")) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
                if (socket.state() != QAbstractSocket::ConnectedState || isInterruptionRequested())
                    return false;
                continue;
            }
            head += socket.readAll();
        }
        const qsizetype end = head.indexOf("\r\n\r\n") + 4;
        qint64 length = 0;
        for (const QByteArray& line : head.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        qint64 body = head.size() - end;
        while (body < length && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(1000)))
            body += socket.readAll().size();
        const int n = Requests++;
        const int status = statuses[qMin<qsizetype>(n, statuses.size() - 1)];
        const QByteArray document =
            status == 503 ? "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code><Message>Reduce your request "
                            "rate.</Message></Error>"
            : status == 403 ? "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>"
                            : "";
        socket.write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Length: "
                     + QByteArray::number(document.size()) + "\r\nETag: \"0123\"\r\n\r\n" + document);
        socket.waitForBytesWritten(1000);
        return true;
    }

    QList<int> statuses;
    QSemaphore ready;
    quint16 port = 0;
};

}  // namespace

class TestS3Retries : public QObject {
    Q_OBJECT
private slots:
    void RetriedOnlyWhileItMayPass_data();
    void RetriedOnlyWhileItMayPass();

private:
    QTemporaryDir dir;
};

void TestS3Retries::RetriedOnlyWhileItMayPass_data()
{
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("failure");  // empty: the upload goes through
    QTest::newRow("slow down twice, then taken") << QList<int>{503, 503, 200} << 3 << QString();
    QTest::newRow("slow down for good") << QList<int>{503} << 3
                                        << QStringLiteral("the store is overloaded and asks to slow down (SlowDown)");
    QTest::newRow("gateway errors pass") << QList<int>{502, 500, 200} << 3 << QString();
    QTest::newRow("denied: not sent again") << QList<int>{403, 200} << 1
                                            << QStringLiteral("access denied: these credentials may not do this");
}

void TestS3Retries::RetriedOnlyWhileItMayPass()
{
    QFETCH(QList<int>, script);
    QFETCH(int, requests);
    QFETCH(QString, failure);
    ScriptedStore store(script);
    TestGateway fake;
    fake.Host = QStringLiteral("127.0.0.1");
    fake.Port = store.Start();
    fake.AccessKey = "KEY";
    fake.Secret = "secret";
    S3Client client;
    SetUpClient(client, fake, QStringLiteral("bucket"));
    client.Attempts = 3;
    OpenFile file(RandomFile(dir, QStringLiteral("small"), 1000));
    try {
        client.Put(file.Fd, QStringLiteral("a.txt"), 0);
        QVERIFY2(failure.isEmpty(), "the upload went through");
    } catch (const S3Error& error) {
        QVERIFY2(!failure.isEmpty() && error.Message().contains(failure), qPrintable(error.Message()));
    }
    QCOMPARE(store.Requests.load(), requests);
}

QTEST_GUILESS_MAIN(TestS3Retries)
#include "test_s3retries.moc"
