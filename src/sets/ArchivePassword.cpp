// glib's headers come before Qt's, whose "signals" keyword would clash with a glib field name.
#include <libsecret/secret.h>

#include "sets/ArchivePassword.h"

#include "platform/PathBytes.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int CommandTimeoutMs = 60000;

const SecretSchema* KeyringSchema()
{
    static const SecretSchema schema = {
        "org.ferrilo.ArchivePassword", SECRET_SCHEMA_NONE,
        {{"set", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}}, 0, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A session bus to ask: without one (cron, a service) the keyring is not tried, so nothing waits.
bool SessionBusThere()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0;
}

bool FromKeyring(const QString& setName, QByteArray& password)
{
    if (!SessionBusThere())
        return false;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(KeyringSchema(), nullptr, &error, "set",
                                               setName.toUtf8().constData(), nullptr);
    if (error)
        g_error_free(error);
    if (!found)
        return false;
    password = QByteArray(found);
    secret_password_free(found);
    return !password.isEmpty();
}

QByteArray FirstLine(const QByteArray& text)
{
    qsizetype end = text.indexOf('\n');
    QByteArray line = end < 0 ? text : text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool FromFile(const QString& path, QByteArray& password, QString& problem)
{
    const QByteArray bytes = PathBytes(path);
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem = QStringLiteral("Couldn't read the password file %1: %2")
                      .arg(ReadablePath(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    QByteArray text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && (st.st_mode & 077) == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20))
            text.append(buffer, got);
    }
    ::close(fd);
    if (!ok) {
        problem = QStringLiteral("The password file %1 is not a file").arg(ReadablePath(path));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        problem = QStringLiteral("The password file %1 can be read by others: make it readable by its owner only (chmod 600)")
                      .arg(ReadablePath(path));
        return false;
    }
    password = FirstLine(text);
    if (password.isEmpty()) {
        problem = QStringLiteral("The password file %1 holds no password").arg(ReadablePath(path));
        return false;
    }
    return true;
}

bool FromCommand(const QString& command, QByteArray& password, QString& problem)
{
    const QStringList words = SplitCommandLine(command);
    if (words.isEmpty()) {
        problem = QStringLiteral("The password command is empty");
        return false;
    }
    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(CommandTimeoutMs)) {
        problem = QStringLiteral("The password command %1 could not be started").arg(words.first());
        return false;
    }
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        problem = QStringLiteral("The password command %1 did not end within a minute").arg(words.first());
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem = QStringLiteral("The password command %1 failed (exit status %2)").arg(words.first()).arg(process.exitCode());
        return false;
    }
    password = FirstLine(process.readAllStandardOutput());
    if (password.isEmpty()) {
        problem = QStringLiteral("The password command %1 printed no password").arg(words.first());
        return false;
    }
    return true;
}

}  // namespace

QStringList SplitCommandLine(const QString& command)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u'\'') {
            inWord = true;
            for (++i; i < command.size() && command[i] != u'\''; ++i)
                word += command[i];
        } else if (c == u'"') {
            inWord = true;
            for (++i; i < command.size() && command[i] != u'"'; ++i) {
                if (command[i] == u'\\' && i + 1 < command.size() && (command[i + 1] == u'"' || command[i + 1] == u'\\'))
                    ++i;
                word += command[i];
            }
        } else if (c == u'\\' && i + 1 < command.size()) {
            inWord = true;
            word += command[++i];
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

PasswordLookup FindArchivePassword(const SetData& set)
{
    PasswordLookup lookup;
    if (FromKeyring(set.Name, lookup.Password)) {
        lookup.Found = true;
        return lookup;
    }
    if (!set.PasswordFile.isEmpty()) {
        lookup.Found = FromFile(set.PasswordFile, lookup.Password, lookup.Problem);
        return lookup;
    }
    if (!set.PasswordCommand.isEmpty()) {
        lookup.Found = FromCommand(set.PasswordCommand, lookup.Password, lookup.Problem);
        return lookup;
    }
    lookup.Problem = QStringLiteral("No password for the encrypted archives of %1: none in the keyring, and the set names "
                                    "no password file and no password command")
                         .arg(set.Name);
    return lookup;
}

bool StoreArchivePassword(const QString& setName, const QByteArray& password, QString* reason)
{
    if (!SessionBusThere()) {
        *reason = QStringLiteral("no keyring is running");
        return false;
    }
    GError* error = nullptr;
    const QByteArray label = QStringLiteral("Ferrilo archive password for %1").arg(setName).toUtf8();
    const gboolean stored = secret_password_store_sync(KeyringSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                       password.constData(), nullptr, &error, "set",
                                                       setName.toUtf8().constData(), nullptr);
    if (error) {
        *reason = QString::fromUtf8(error->message);
        g_error_free(error);
        return false;
    }
    return stored;
}
