// The store's answers read back: error documents in words (never their XML), listing pages, and
// the file times kept in x-amz-meta-mtime.
#include "s3/S3Client.h"
#include "s3/S3Listing.h"
#include "s3/S3Problem.h"

#include <QTest>

class TestS3Answers : public QObject {
    Q_OBJECT
private slots:
    void ProblemWords_data();
    void ProblemWords();
    void ModTimeText_data();
    void ModTimeText();
    void ModTimeRefused();
    void PartSizes();
    void BrokenPages();
};

void TestS3Answers::ProblemWords_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("words");
    auto document = [](const char* code) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code
               + "</Code><Message>raw text</Message><StringToSign>AWS4-HMAC-SHA256</StringToSign>"
                 "<RequestId>tx0001</RequestId></Error>";
    };
    QTest::newRow("SlowDown") << 503 << document("SlowDown")
                              << "the store is overloaded and asks to slow down (SlowDown)";
    QTest::newRow("NoSuchBucket") << 404 << document("NoSuchBucket") << "bucket 'bkt' does not exist (NoSuchBucket)";
    QTest::newRow("clock") << 403 << document("RequestTimeTooSkewed")
                           << "this computer's clock is too far from the store's: set the clock right (RequestTimeTooSkewed)";
    QTest::newRow("unknown code") << 400 << document("WeirdThing")
                                  << "the store refused the request as malformed (HTTP 400, WeirdThing)";
    QTest::newRow("HEAD without a body") << 403 << QByteArray()
                                         << "access denied: the credentials are wrong or may not do this (HTTP 403)";
    QTest::newRow("not XML") << 502 << QByteArray("<html><body>Bad gateway</body></html>")
                             << "the store refused the request (HTTP 502)";
}

void TestS3Answers::ProblemWords()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, words);
    const QString text = S3ProblemText(status, body, QStringLiteral("bkt"));
    QCOMPARE(text, words);
    QVERIFY(!text.contains(u'<'));
}

void TestS3Answers::ModTimeText_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("ns") << qint64(1700000000123456789) << QByteArray("1700000000.123456789");
    QTest::newRow("whole second") << qint64(1700000000000000000) << QByteArray("1700000000.000000000");
    QTest::newRow("epoch") << qint64(0) << QByteArray("0.000000000");
    QTest::newRow("before 1970") << qint64(-1500000000) << QByteArray("-1.500000000");
    QTest::newRow("just before 1970") << qint64(-1) << QByteArray("-0.000000001");
}

void TestS3Answers::ModTimeText()
{
    QFETCH(qint64, time);
    QFETCH(QByteArray, text);
    QCOMPARE(S3Client::ModTimeText(time), text);
    FileTimeNs back = 42;
    QVERIFY(S3Client::ParseModTime(text, back));
    QCOMPARE(back, time);
}

void TestS3Answers::ModTimeRefused()
{
    // Other tools' forms are read too: no fraction, or fewer digits.
    FileTimeNs time = 0;
    QVERIFY(S3Client::ParseModTime("1700000000", time));
    QCOMPARE(time, qint64(1700000000) * 1000000000);
    QVERIFY(S3Client::ParseModTime("1700000000.5", time));
    QCOMPARE(time, qint64(1700000000500000000));
    for (const QByteArray& text : {QByteArray(""), QByteArray("."), QByteArray("12."), QByteArray("1e9"),
                                  QByteArray("2023-11-14"), QByteArray("-"), QByteArray("1.2.3")})
        QVERIFY2(!S3Client::ParseModTime(text, time), text.constData());
}

void TestS3Answers::PartSizes()
{
    constexpr qint64 MiB = 1024 * 1024;
    QCOMPARE(S3Client::PartSize(40 * MiB), 8 * MiB);
    for (const qint64 size : {17 * MiB, 100 * 1024 * MiB, 5LL * 1024 * 1024 * MiB, 5'000'000'000'000LL}) {
        const qint64 part = S3Client::PartSize(size);
        QVERIFY(part >= 5 * MiB);              // the store's smallest part but the last
        QVERIFY(part <= 5LL * 1024 * MiB);     // and its largest
        QVERIFY((size + part - 1) / part < 10000);
    }
}

void TestS3Answers::BrokenPages()
{
    // A truncated page without a token would end the listing early: refused, as is a non-page.
    const auto none = [](const S3Object&) {};
    QVERIFY_THROWS_EXCEPTION(
        S3Error, ReadObjectPage("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>", none));
    QVERIFY_THROWS_EXCEPTION(S3Error, ReadObjectPage("<Error><Code>AccessDenied</Code></Error>", none));
    QVERIFY_THROWS_EXCEPTION(S3Error, ReadObjectPage("<ListBucketResult><Contents><Key>a", none));
    int count = 0;
    const QByteArray token =
        ReadObjectPage("<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a&amp;b</Key><Size>5</Size>"
                       "<ETag>&quot;x&quot;</ETag></Contents><NextContinuationToken>t1</NextContinuationToken>"
                       "</ListBucketResult>",
                       [&](const S3Object& object) {
                           ++count;
                           QCOMPARE(object.Key, QStringLiteral("a&b"));
                           QCOMPARE(object.ETag, QStringLiteral("x"));
                       });
    QCOMPARE(token, QByteArray("t1"));
    QCOMPARE(count, 1);
}

QTEST_GUILESS_MAIN(TestS3Answers)
#include "test_s3answers.moc"
