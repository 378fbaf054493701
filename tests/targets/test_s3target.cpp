// The S3 target against a real Ceph gateway: what the store itself decides (refusals at Open, the
// certificate question, hashes, times) and what the target makes of a store without folders.
#include "s3/support_s3.h"

#include "targets/S3Target.h"

#include <QCryptographicHash>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

class TestS3Target : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void RefusedAtOpen_data();
    void RefusedAtOpen();
    void KeysListingsTimesAndHashes();
    void KilledRunsUploadsAbortedByTheNextOpen();
    void CertificateAskedAndPinned();

private:
    S3Target Make(const QString& prefix, quint16 port = 0, const QString& pin = QString());
    QProcessEnvironment Keys(const QByteArray& secret) const;
    TestGateway gateway;
    QString bucket;
    QTemporaryDir dir;
};

void TestS3Target::initTestCase()
{
    gateway = RunningGateway();
    bucket = FreshBucket(QStringLiteral("target"));
    S3Client client;
    SetUpClient(client, gateway, bucket);
    client.CreateBucket();
}

QProcessEnvironment TestS3Target::Keys(const QByteArray& secret) const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QString::fromUtf8(gateway.AccessKey));
    environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QString::fromUtf8(secret));
    environment.insert(QStringLiteral("HOME"), dir.path());
    return environment;
}

S3Target TestS3Target::Make(const QString& prefix, quint16 port, const QString& pin)
{
    S3Location location;
    location.Host = gateway.Host;
    location.Port = port == 0 ? gateway.Port : port;
    location.Bucket = bucket;
    location.Prefix = prefix;
    S3TargetOptions options;
    options.Http = port == 0;
    options.PinnedFingerprint = pin;
    return S3Target(location, options, Keys(gateway.Secret));
}

void TestS3Target::RefusedAtOpen_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("words");
    QTest::newRow("wrong secret") << "secret" << int(TargetFault::LoginRefused)
                                  << "the secret access key is wrong: the store could not verify the request's signature";
    QTest::newRow("missing bucket") << "bucket" << int(TargetFault::Unreachable)
                                    << "bucket 'no-such-bucket-here' does not exist (NoSuchBucket)";
    QTest::newRow("no credentials") << "none" << int(TargetFault::LoginRefused)
                                    << "No S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY";
    QTest::newRow("gateway not there") << "port" << int(TargetFault::Unreachable) << "S3 store 127.0.0.1:1";
}

void TestS3Target::RefusedAtOpen()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    QFETCH(QString, words);
    S3Location location;
    location.Host = gateway.Host;
    location.Port = fault == u"port" ? 1 : gateway.Port;
    location.Bucket = fault == u"bucket" ? QStringLiteral("no-such-bucket-here") : bucket;
    location.Prefix = QStringLiteral("refused");
    S3TargetOptions options;
    options.Http = true;
    const QByteArray wrong = "not-" + gateway.Secret;
    QProcessEnvironment environment = Keys(fault == u"secret" ? wrong : gateway.Secret);
    if (fault == u"none")
        environment.remove(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    S3Target target(location, options, environment);
    try {
        target.Open();
        QFAIL("the target opened");
    } catch (const TargetError& error) {
        QVERIFY2(error.Message().contains(words), qPrintable(error.Message()));
        QCOMPARE(int(error.Fault), kind);
        QVERIFY(!error.Message().contains(QString::fromUtf8(gateway.Secret)));
        QVERIFY(!error.Message().contains(QString::fromUtf8(wrong)));
        QVERIFY(!error.Message().contains(u'<'));  // never the store's XML
    }
}

// Objects lie below the prefix as files lie below a local target folder; folders are only the
// '/' of keys, listed before what they hold; times come back to the second, hashes where honest.
void TestS3Target::KeysListingsTimesAndHashes()
{
    S3Target target = Make(QStringLiteral("host1/sets"));
    target.Open();
    QCOMPARE(target.Shown(), QStringLiteral("s3://%1:%2/%3/host1/sets").arg(gateway.Host).arg(gateway.Port).arg(bucket));
    target.MakeFolders(QStringLiteral("Docs/docs/sub"));
    QCOMPARE(target.List(QString(), true).size(), size_t(0));  // no folder objects were made

    const FileTimeNs time = 1700000000LL * 1000000000LL + 987654321;
    const QString small = RandomFile(dir, QStringLiteral("small"), 5000);
    const QString big = RandomFile(dir, QStringLiteral("big"), S3MultipartThreshold + 1);
    SetModificationTime(small, time);
    for (const QString& path : {QStringLiteral("Docs/docs/a.txt"), QStringLiteral("Docs/docs/sub/b.txt"),
                                QStringLiteral("Docs/e.txt"), QStringLiteral("Docs.zip")}) {
        SourceFile file(small);
        QByteArray seen;
        target.Put(file, path, nullptr, [&seen](const char* data, qint64 size) { seen.append(data, size); });
        QVERIFY(seen == FileBytes(small));
    }
    target.PutFile(big, QStringLiteral("Docs/docs/big.bin"), false, nullptr);

    S3Client client;
    SetUpClient(client, gateway, bucket);
    QCOMPARE(client.Head(QStringLiteral("host1/sets/Docs/docs/sub/b.txt")).Size, qint64(5000));

    QStringList listed;
    for (const TargetEntry& entry : target.List(QString(), true))
        listed << (entry.Folder ? entry.Path + u'/' : entry.Path + u' ' + QString::number(entry.Size));
    // Key order: '.' sorts before '/'.
    QCOMPARE(listed, QStringList({"Docs.zip 5000", "Docs/", "Docs/docs/", "Docs/docs/a.txt 5000",
                                  "Docs/docs/big.bin " + QString::number(S3MultipartThreshold + 1),
                                  "Docs/docs/sub/", "Docs/docs/sub/b.txt 5000", "Docs/e.txt 5000"}));
    listed.clear();
    for (const TargetEntry& entry : target.List(QStringLiteral("Docs"), false))
        listed << (entry.Folder ? entry.Path + u'/' : entry.Path);
    listed.sort();
    QCOMPARE(listed, QStringList({"Docs/docs/", "Docs/e.txt"}));
    QVERIFY(target.List(QStringLiteral("Nothing"), true).empty());

    const auto stat = target.Stat(QStringLiteral("Docs/docs/a.txt"));
    QVERIFY(stat && !stat->Folder && stat->Modified);
    QCOMPARE(*stat->Modified / 1000000000, time / 1000000000);
    QVERIFY(target.Stat(QStringLiteral("Docs/docs"))->Folder);
    QVERIFY(!target.Stat(QStringLiteral("Docs/docs/none.txt")));

    QByteArray read;
    target.Read(QStringLiteral("Docs.zip"), [&read](const char* data, qint64 size) { read.append(data, size); }, nullptr);
    QVERIFY(read == FileBytes(small));
    try {
        target.Read(QStringLiteral("Docs/none.txt"), [](const char*, qint64) {}, nullptr);
        QFAIL("a missing object was read");
    } catch (const TargetError& error) {
        QCOMPARE(error.Fault, TargetFault::Missing);
    }

    const auto hash = target.Hash(QStringLiteral("Docs/e.txt"));
    QVERIFY(hash);
    QCOMPARE(hash->Algorithm, QStringLiteral("MD5"));
    QCOMPARE(hash->Hex, QString::fromLatin1(QCryptographicHash::hash(FileBytes(small), QCryptographicHash::Md5).toHex()));
    QVERIFY(!target.Hash(QStringLiteral("Docs/docs/big.bin")));  // a multipart ETag is no MD5 of the whole

    target.Remove(QStringLiteral("Docs/e.txt"));
    QVERIFY(!target.Stat(QStringLiteral("Docs/e.txt")));
    target.Close();
    target.Close();
}

// A run killed inside a multipart upload leaves parts the store bills for; the set's next Open
// aborts those under its own prefix and no others.
void TestS3Target::KilledRunsUploadsAbortedByTheNextOpen()
{
    const QString big = RandomFile(dir, QStringLiteral("killed"), 40 * 1024 * 1024);
    for (const QString& prefix : {QStringLiteral("killed/set"), QStringLiteral("killed/other")}) {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            S3Client client;
            SetUpClient(client, gateway, bucket);
            CountingWatch watch;
            watch.ActAfter = 12 * 1024 * 1024;
            watch.Act = [] { ::_exit(9); };
            try {
                OpenFile file(big);
                client.Put(file.Fd, prefix + QStringLiteral("/Docs/big.bin"), 0, &watch);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    }
    S3Client client;
    SetUpClient(client, gateway, bucket);
    auto unfinished = [&client](const QString& prefix) {
        int count = 0;
        client.ListUnfinished(prefix, [&count](const S3Upload&) { ++count; });
        return count;
    };
    QCOMPARE(unfinished(QStringLiteral("killed/")), 2);

    S3Target target = Make(QStringLiteral("killed/set"));
    target.Open();
    QCOMPARE(target.Cleared(), 1);
    QCOMPARE(target.Told(), QStringList{QStringLiteral("Aborted 1 unfinished upload that an earlier run left on %1")
                                                       .arg(target.Shown())});
    QCOMPARE(unfinished(QStringLiteral("killed/set/")), 0);
    QCOMPARE(unfinished(QStringLiteral("killed/other/")), 1);
    QVERIFY(target.List(QString(), true).empty());
    client.AbortUnfinished(QStringLiteral("killed/"));
}

// The gateway's certificate is self-signed: asked about when a question can be put, trusted and
// pinned on a yes, refused on a no or without a question, taken without asking once pinned.
void TestS3Target::CertificateAskedAndPinned()
{
    int asked = 0;
    auto open = [&](bool answer, const QString& pin) {
        S3Target target = Make(QStringLiteral("tls"), gateway.TlsPort, pin);
        target.Question = [&](const PeerProof& proof) {
            ++asked;
            [&] {
                QCOMPARE(proof.Kind, QStringLiteral("certificate"));
                QCOMPARE(proof.Fingerprint, gateway.Fingerprint);
                QCOMPARE(proof.Host, QStringLiteral("%1:%2").arg(gateway.Host).arg(gateway.TlsPort));
                // What the window shows beside the fingerprint.
                QVERIFY(!proof.Type.isEmpty() && !proof.Issuer.isEmpty() && !proof.Problem.isEmpty());
                QVERIFY(proof.ValidFrom.isValid() && proof.ValidFrom < proof.ValidUntil);
            }();
            return answer;
        };
        target.Open();
        return target.Pinned();
    };
    try {
        open(false, QString());
        QFAIL("a certificate refused by the user was taken");
    } catch (const TargetError& error) {
        QCOMPARE(error.Fault, TargetFault::PeerRefused);
        QVERIFY2(error.Message().contains(gateway.Fingerprint), qPrintable(error.Message()));
    }
    QCOMPARE(asked, 1);
    QCOMPARE(open(true, QString()), gateway.Fingerprint);
    QCOMPARE(asked, 2);
    QCOMPARE(open(false, gateway.Fingerprint), QString());
    QCOMPARE(asked, 2);

    S3Target unattended = Make(QStringLiteral("tls"), gateway.TlsPort);
    try {
        unattended.Open();
        QFAIL("an untrusted certificate was taken without a question");
    } catch (const TargetError& error) {
        QCOMPARE(error.Fault, TargetFault::PeerRefused);
    }
}

QTEST_GUILESS_MAIN(TestS3Target)
#include "test_s3target.moc"
