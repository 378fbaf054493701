/*
 * Finds the key pair in the environment or in one profile of an INI-like credentials file.
 * FindS3Credentials returns at once when the environment has both keys; otherwise it opens the
 * file CredentialsPath names, has CheckPrivate look at its mode before a byte is read, and then
 * goes through the lines once. Failures are raised as S3CredentialsError, with messages that name
 * the profile or the file but not the keys.
 */
#include "s3/S3Credentials.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// A variable that is set but empty counts as not set, both for the file's name and for HOME.
QString CredentialsPath(const QProcessEnvironment& env)
{
    const QString named = env.value(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"));
    if (!named.isEmpty())
        return named;
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty())
        home = QDir::homePath();
    return home + QStringLiteral("/.aws/credentials");
}

// Raises when others than the owner may read or change the open file.
void CheckPrivate(QFile& file)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    // The open handle is examined, not the name, so the check applies to the very file that is
    // read next. The mask covers group and others: 0600 passes, while 0640 leaves 040 and raises.
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & 077) != 0)
        throw S3CredentialsError(
            QStringLiteral("The S3 credentials file '%1' can be read or changed by other users: make it private "
                           "with chmod 600 '%1'")
                .arg(file.fileName()));
#else
    Q_UNUSED(file);
#endif
}

}  // namespace

S3Credentials FindS3Credentials(const QString& profile, const QProcessEnvironment& env)
{
    S3Credentials found;
    const QString id = env.value(QStringLiteral("AWS_ACCESS_KEY_ID"));
    const QString secret = env.value(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    // One key alone is not enough: the pair is then taken from the file, and the half in the
    // environment is ignored.
    if (!id.isEmpty() && !secret.isEmpty()) {
        found.AccessKey = id.toUtf8();
        found.Secret = secret.toUtf8();
        found.SessionToken = env.value(QStringLiteral("AWS_SESSION_TOKEN")).toUtf8();
        found.Source = QStringLiteral("the environment");
        return found;
    }

    const QString name = profile.isEmpty() ? QStringLiteral("default") : profile;
    const QString path = CredentialsPath(env);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw S3CredentialsError(QStringLiteral("No S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, "
                                                "or put the profile [%1] into '%2'")
                                     .arg(name, path));
    }
    CheckPrivate(file);
    found.Source = QStringLiteral("profile [%1] of '%2'").arg(name, path);

    bool inProfile = false;
    bool seen = false;
    constexpr qint64 MostBytes = 1 << 20;  // a credentials file is a few lines
    // Only the first MostBytes are read, so a wrong path to a huge file cannot fill the memory.
    const QList<QByteArray> lines = file.read(MostBytes).split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            QByteArray section = line.mid(1, line.size() - 2).trimmed();
            // Both "[work]" and "[profile work]" match the profile work.
            if (section.startsWith("profile "))
                section = section.mid(8).trimmed();
            // Every header line decides anew, so a profile may be spread over several sections; a
            // key given twice keeps its last value.
            inProfile = section == name.toUtf8();
            seen = seen || inProfile;
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them. Lines
        // outside the wanted profile are passed over.
        const qsizetype equals = line.indexOf('=');
        if (!inProfile || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed().toLower();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "aws_access_key_id")
            found.AccessKey = value;
        else if (key == "aws_secret_access_key")
            found.Secret = value;
        else if (key == "aws_session_token")
            found.SessionToken = value;
    }
    // An absent profile and an incomplete one get different messages, which is why seen is kept
    // apart from the keys.
    if (!seen)
        throw S3CredentialsError(QStringLiteral("The S3 credentials file '%1' has no profile [%2]").arg(path, name));
    if (found.AccessKey.isEmpty() || found.Secret.isEmpty())
        throw S3CredentialsError(
            QStringLiteral("The profile [%1] of '%2' lacks aws_access_key_id or aws_secret_access_key").arg(name, path));
    return found;
}
