// The signer against published Signature Version 4 vectors: the generic suite (service "service",
// 2015-08-30) and S3's own worked example, which signs x-amz-content-sha256.
#include "s3/S3Signer.h"

#include <QTest>

class TestS3Signer : public QObject {
    Q_OBJECT
private slots:
    void SuiteVectors_data();
    void SuiteVectors();
    void S3GetObjectExample();
    void EncodingKeepsOnlyUnreserved();
};

namespace {
const QByteArray SuiteKey = "AKIDEXAMPLE";
const QByteArray SuiteSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const QByteArray EmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
}  // namespace

void TestS3Signer::SuiteVectors_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QList<S3Pair>>("query");
    QTest::addColumn<QByteArray>("canonical");
    QTest::addColumn<QByteArray>("signature");
    const QByteArray headers = "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n";
    QTest::newRow("get-vanilla") << QByteArray("GET") << QList<S3Pair>{}
                                 << "GET\n/\n\n" + headers + EmptyHash
                                 << QByteArray("5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    QTest::newRow("post-vanilla") << QByteArray("POST") << QList<S3Pair>{}
                                  << "POST\n/\n\n" + headers + EmptyHash
                                  << QByteArray("5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
    QTest::newRow("get-vanilla-query-order-key")
        << QByteArray("GET") << QList<S3Pair>{{"Param1", "value2"}, {"Param1", "value1"}}
        << "GET\n/\nParam1=value1&Param1=value2\n" + headers + EmptyHash
        << QByteArray("5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694");
    QTest::newRow("get-vanilla-query-order-value")
        << QByteArray("GET") << QList<S3Pair>{{"Param1", "value2"}, {"Param1", "Value1"}}
        << "GET\n/\nParam1=Value1&Param1=value2\n" + headers + EmptyHash
        << QByteArray("eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1");
    QTest::newRow("get-vanilla-query-order-key-case")
        << QByteArray("GET") << QList<S3Pair>{{"Param2", "value2"}, {"Param1", "value1"}}
        << "GET\n/\nParam1=value1&Param2=value2\n" + headers + EmptyHash
        << QByteArray("b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
}

void TestS3Signer::SuiteVectors()
{
    QFETCH(QByteArray, method);
    QFETCH(QList<S3Pair>, query);
    QFETCH(QByteArray, canonical);
    QFETCH(QByteArray, signature);
    S3SignedRequest request;
    request.Method = method;
    request.Path = "/";
    request.Query = query;
    request.Headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    request.PayloadHash = EmptyHash;
    const S3Scope scope{"20150830T123600Z", "us-east-1", "service"};
    QCOMPARE(CanonicalRequest(request), canonical);
    QCOMPARE(AuthorizationHeader(request, scope, SuiteKey, SuiteSecret),
             "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
             "SignedHeaders=host;x-amz-date, Signature=" + signature);
}

void TestS3Signer::S3GetObjectExample()
{
    // S3's documented GET of the first ten bytes of test.txt, every step of it.
    S3SignedRequest request;
    request.Method = "GET";
    request.Path = "/test.txt";
    request.Headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                       {"Range", "bytes=0-9"},
                       {"x-amz-content-sha256", EmptyHash},
                       {"x-amz-date", "20130524T000000Z"}};
    request.PayloadHash = EmptyHash;
    const S3Scope scope{"20130524T000000Z", "us-east-1", "s3"};
    QCOMPARE(CanonicalRequest(request),
             "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\nx-amz-content-sha256:"
                 + EmptyHash + "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
                 + EmptyHash);
    QCOMPARE(StringToSign(scope, CanonicalRequest(request)),
             QByteArray("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                        "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"));
    QCOMPARE(AuthorizationHeader(request, scope, "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
             QByteArray("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                        "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                        "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
}

void TestS3Signer::EncodingKeepsOnlyUnreserved()
{
    // Keys with blanks, '+', '%', non-ASCII and '/' are signed exactly as they are sent.
    QCOMPARE(SigV4Encode("a b+c%d/é~_.-", true), QByteArray("a%20b%2Bc%25d/%C3%A9~_.-"));
    QCOMPARE(SigV4Encode("a/b", false), QByteArray("a%2Fb"));
    QCOMPARE(CanonicalQuery({{"uploads", ""}, {"prefix", "x y/z"}}), QByteArray("prefix=x%20y%2Fz&uploads="));
}

QTEST_GUILESS_MAIN(TestS3Signer)
#include "test_s3signer.moc"
