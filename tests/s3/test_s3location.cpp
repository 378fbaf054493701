// s3:// target texts split into host, port, bucket and prefix, or refused with a reason.
#include "s3/S3Location.h"

#include <QTest>

class TestS3Location : public QObject {
    Q_OBJECT
private slots:
    void Parse_data();
    void Parse();
    void KeyBelowPrefix();
};

void TestS3Location::Parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("problem");  // a word the reason holds; empty when the text parses
    QTest::newRow("bucket only") << "s3://s3.example.com/backups" << "s3.example.com" << 0 << "backups" << "" << "";
    QTest::newRow("port and prefix") << "s3://127.0.0.1:7480/my-bucket/home/docs" << "127.0.0.1" << 7480
                                     << "my-bucket" << "home/docs" << "";
    QTest::newRow("trailing slashes") << "S3://nas:9000/b.k-1/p//" << "nas" << 9000 << "b.k-1" << "p" << "";
    QTest::newRow("ipv6") << "s3://[::1]:8080/bkt/x" << "::1" << 8080 << "bkt" << "x" << "";
    QTest::newRow("blanks around") << "  s3://h/bkt  " << "h" << 0 << "bkt" << "" << "";
    QTest::newRow("other scheme") << "ftp://h/bkt" << "" << 0 << "" << "" << "s3://";
    QTest::newRow("no host") << "s3:///bkt" << "" << 0 << "" << "" << "host";
    QTest::newRow("no bucket") << "s3://host" << "" << 0 << "" << "" << "bucket";
    QTest::newRow("empty bucket") << "s3://host/" << "" << 0 << "" << "" << "bucket";
    QTest::newRow("port zero") << "s3://host:0/bkt" << "" << 0 << "" << "" << "port";
    QTest::newRow("port too big") << "s3://host:65536/bkt" << "" << 0 << "" << "" << "port";
    QTest::newRow("port not a number") << "s3://host:80a/bkt" << "" << 0 << "" << "" << "port";
    QTest::newRow("upper-case bucket") << "s3://host/Backups" << "" << 0 << "" << "" << "bucket name";
    QTest::newRow("short bucket") << "s3://host/ab" << "" << 0 << "" << "" << "bucket name";
    QTest::newRow("dot-dot prefix") << "s3://host/bkt/a/../b" << "" << 0 << "" << "" << "'..'";
    QTest::newRow("empty prefix part") << "s3://host/bkt/a//b" << "" << 0 << "" << "" << "empty";
    QTest::newRow("user in host") << "s3://key:secret@host/bkt" << "" << 0 << "" << "" << "holds no credentials";
    QTest::newRow("unclosed ipv6") << "s3://[::1/bkt" << "" << 0 << "" << "" << "]";
}

void TestS3Location::Parse()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, bucket);
    QFETCH(QString, prefix);
    QFETCH(QString, problem);
    const S3Location location = ParseS3Target(text);
    if (!problem.isEmpty()) {
        QVERIFY2(location.Problem.contains(problem), qPrintable(location.Problem));
        QVERIFY(!location.Problem.contains(QStringLiteral("secret")));
        QVERIFY(location.Host.isEmpty() && location.Bucket.isEmpty());
        return;
    }
    QCOMPARE(location.Problem, QString());
    QCOMPARE(location.Host, host);
    QCOMPARE(int(location.Port), port);
    QCOMPARE(location.Bucket, bucket);
    QCOMPARE(location.Prefix, prefix);
}

void TestS3Location::KeyBelowPrefix()
{
    QCOMPARE(S3KeyOf(ParseS3Target(QStringLiteral("s3://h/bkt/pre/fix")), QStringLiteral("Docs.zip")),
             QStringLiteral("pre/fix/Docs.zip"));
    QCOMPARE(S3KeyOf(ParseS3Target(QStringLiteral("s3://h/bkt")), QStringLiteral("Docs/a.txt")),
             QStringLiteral("Docs/a.txt"));
}

QTEST_GUILESS_MAIN(TestS3Location)
#include "test_s3location.moc"
