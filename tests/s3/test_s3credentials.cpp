// Credentials from the environment or a profile of the shared credentials file; a file others can
// read is refused, and no message ever holds a secret.
#include "s3/S3Credentials.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestS3Credentials : public QObject {
    Q_OBJECT
private slots:
    void init();
    void EnvironmentFirst();
    void ProfileOfTheFile();
    void Refusals_data();
    void Refusals();

private:
    QProcessEnvironment FileOnly(const QString& text, QFile::Permissions permissions);
    std::unique_ptr<QTemporaryDir> home;
};

namespace {
const char* const Sample = "# made by aws configure\n"
                           "[default]\n"
                           "aws_access_key_id = DEFAULTKEY\n"
                           "aws_secret_access_key = default/secret+value\n"
                           "\n"
                           "[backup]\n"
                           "aws_access_key_id=BACKUPKEY\n"
                           "aws_secret_access_key=backup-secret\n"
                           "aws_session_token = token\n"
                           "[half]\n"
                           "aws_access_key_id = HALFKEY\n";
constexpr QFile::Permissions Private = QFile::ReadOwner | QFile::WriteOwner;
}  // namespace

void TestS3Credentials::init()
{
    home = std::make_unique<QTemporaryDir>();
}

QProcessEnvironment TestS3Credentials::FileOnly(const QString& text, QFile::Permissions permissions)
{
    QDir(home->path()).mkdir(QStringLiteral(".aws"));
    QFile file(home->filePath(QStringLiteral(".aws/credentials")));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    file.close();
    file.setPermissions(permissions);
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home->path());
    return env;
}

void TestS3Credentials::EnvironmentFirst()
{
    QProcessEnvironment env = FileOnly(QString::fromLatin1(Sample), Private);
    env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("ENVKEY"));
    env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("env-secret"));
    const S3Credentials found = FindS3Credentials(QStringLiteral("backup"), env);
    QCOMPARE(found.AccessKey, QByteArray("ENVKEY"));
    QCOMPARE(found.Secret, QByteArray("env-secret"));
    QCOMPARE(found.Source, QStringLiteral("the environment"));
    // Half of the pair in the environment does not count: the file is read.
    env.remove(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    QCOMPARE(FindS3Credentials(QString(), env).AccessKey, QByteArray("DEFAULTKEY"));
}

void TestS3Credentials::ProfileOfTheFile()
{
    const QProcessEnvironment env = FileOnly(QString::fromLatin1(Sample), Private);
    const S3Credentials standard = FindS3Credentials(QString(), env);
    QCOMPARE(standard.AccessKey, QByteArray("DEFAULTKEY"));
    QCOMPARE(standard.Secret, QByteArray("default/secret+value"));
    const S3Credentials backup = FindS3Credentials(QStringLiteral("backup"), env);
    QCOMPARE(backup.AccessKey, QByteArray("BACKUPKEY"));
    QCOMPARE(backup.Secret, QByteArray("backup-secret"));
    QCOMPARE(backup.SessionToken, QByteArray("token"));
    QVERIFY(backup.Source.contains(QStringLiteral("[backup]")));
}

void TestS3Credentials::Refusals_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("words");
    QTest::newRow("group can read") << "" << int(Private | QFile::ReadGroup) << true
                                    << "can be read or changed by other users: make it private with chmod 600";
    QTest::newRow("others can read") << "" << int(Private | QFile::ReadOther) << true << "can be read or changed";
    QTest::newRow("no such profile") << "nightly" << int(Private) << true << "has no profile [nightly]";
    QTest::newRow("half a pair") << "half" << int(Private) << true << "lacks aws_access_key_id or aws_secret_access_key";
    QTest::newRow("no file") << "" << int(Private) << false
                             << "No S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY";
}

void TestS3Credentials::Refusals()
{
    QFETCH(QString, profile);
    QFETCH(int, permissions);
    QFETCH(bool, present);
    QFETCH(QString, words);
    QProcessEnvironment env = FileOnly(QString::fromLatin1(Sample), QFile::Permissions(permissions));
    if (!present)
        QFile::remove(home->filePath(QStringLiteral(".aws/credentials")));
    try {
        FindS3Credentials(profile, env);
        QFAIL("credentials were taken");
    } catch (const S3CredentialsError& error) {
        QVERIFY2(error.Message().contains(words), qPrintable(error.Message()));
        QVERIFY(!error.Message().contains(QStringLiteral("secret+value")));
        QVERIFY(!error.Message().contains(QStringLiteral("backup-secret")));
    }
}

QTEST_GUILESS_MAIN(TestS3Credentials)
#include "test_s3credentials.moc"
