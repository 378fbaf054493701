#include "support/support_sshserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

std::optional<QByteArray> RunTool(const QString& program, const QStringList& arguments, QString* error,
                                  const QStringList& env)
{
    QProcess tool;
    if (!env.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : env)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        tool.setProcessEnvironment(environment);
    }
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(u' '), tool.errorString(),
                          QString::fromUtf8(tool.readAllStandardError()));
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

bool MakeKeyPair(const QString& path, const QString& passphrase, QString* error)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    return RunTool(QStringLiteral("ssh-keygen"),
                   {"-q", "-t", "ed25519", "-N", passphrase, "-C", "ferrilo-test", "-f", path}, error)
        .has_value();
}

QString KeyFingerprint(const QString& publicKeyFile)
{
    QString error;
    const std::optional<QByteArray> shown =
        RunTool(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", publicKeyFile}, &error);
    // "256 SHA256:... comment (ED25519)"
    return shown ? QString::fromLatin1(*shown).section(u' ', 1, 1) : QString();
}

// Every process below pid, deepest last, read from /proc.
static QList<pid_t> Descendants(pid_t pid)
{
    QList<pid_t> found;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& child : children.readAll().split(' ')) {
        const pid_t id = pid_t(child.trimmed().toInt());
        if (id > 0) {
            found << id;
            found << Descendants(id);
        }
    }
    return found;
}

SshTestServer::SshTestServer() = default;

SshTestServer::~SshTestServer()
{
    Stop();
    // QTemporaryDir removes by decoded names, which miss uploads whose names are not UTF-8.
    if (dir.isValid())
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});
}

QString SshTestServer::Home() const
{
    return dir.filePath(QStringLiteral("home"));
}

QString SshTestServer::ClientKey() const
{
    return dir.filePath(QStringLiteral("client_key"));
}

QString SshTestServer::HostFingerprint() const
{
    return KeyFingerprint(dir.filePath(QStringLiteral("host_key.pub")));
}

QString SshTestServer::HostKeyLine() const
{
    QFile file(dir.filePath(QStringLiteral("host_key.pub")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 1);
}

QString SshTestServer::Log() const
{
    QFile file(dir.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool SshTestServer::NewHostKey()
{
    return MakeKeyPair(dir.filePath(QStringLiteral("host_key")), QString(), &error);
}

bool SshTestServer::Start()
{
    if (!dir.isValid() || !QDir().mkpath(Home())) {
        error = QStringLiteral("no temp folder for the server");
        return false;
    }
    if (!QFile::exists(dir.filePath(QStringLiteral("host_key")))) {
        if (!NewHostKey() || !MakeKeyPair(ClientKey(), QString(), &error))
            return false;
        QFile::remove(dir.filePath(QStringLiteral("authorized_keys")));
        if (!QFile::copy(ClientKey() + QStringLiteral(".pub"), dir.filePath(QStringLiteral("authorized_keys")))) {
            error = QStringLiteral("cannot write authorized_keys");
            return false;
        }
    }
    // sshd run by root wants its privilege separation folder, which the service would make.
    if (geteuid() == 0 && !QFileInfo::exists(QStringLiteral("/run/sshd")))
        QDir().mkpath(QStringLiteral("/run/sshd"));
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const QString config = dir.filePath(QStringLiteral("sshd_config"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    file.write(QStringLiteral("Port %1\n"
                              "ListenAddress 127.0.0.1\n"
                              "HostKey %2\n"
                              "PidFile none\n"
                              "AuthorizedKeysFile %3\n"
                              "PubkeyAuthentication yes\n"
                              "PasswordAuthentication no\n"
                              "KbdInteractiveAuthentication no\n"
                              "UsePAM no\n"
                              "StrictModes no\n"
                              "PermitRootLogin prohibit-password\n"
                              "MaxStartups 100\n"
                              "LogLevel VERBOSE\n"
                              "Subsystem sftp internal-sftp -d %4\n")
                   .arg(port)
                   .arg(dir.filePath(QStringLiteral("host_key")), dir.filePath(QStringLiteral("authorized_keys")), Home())
                   .toUtf8());
    file.close();
    QFile::setPermissions(dir.filePath(QStringLiteral("host_key")), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(ClientKey(), QFile::ReadOwner | QFile::WriteOwner);

    const QString log = dir.filePath(QStringLiteral("sshd.log"));
    QFile::remove(log);
    process.setStandardErrorFile(log);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", config});
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("sshd did not start: %1").arg(process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!Log().contains(QStringLiteral("Server listening"))) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            error = QStringLiteral("sshd did not start: %1").arg(Log());
            Stop();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void SshTestServer::KillConnections()
{
    if (process.state() == QProcess::NotRunning)
        return;
    for (const pid_t child : Descendants(pid_t(process.processId())))
        kill(child, SIGKILL);
}

void SshTestServer::PauseConnections(bool pause)
{
    if (process.state() == QProcess::NotRunning)
        return;
    for (const pid_t child : Descendants(pid_t(process.processId())))
        kill(child, pause ? SIGSTOP : SIGCONT);
}

void SshTestServer::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    KillConnections();
    process.kill();
    process.waitForFinished(10000);
}

SshTestAgent::SshTestAgent() = default;

SshTestAgent::~SshTestAgent()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

QString SshTestAgent::Socket() const
{
    return dir.filePath(QStringLiteral("agent.sock"));
}

bool SshTestAgent::Start()
{
    if (!dir.isValid()) {
        error = QStringLiteral("no temp folder for the agent");
        return false;
    }
    // -D keeps it in the foreground, so it is this process's child and stops with it.
    process.start(QStringLiteral("ssh-agent"), {"-D", "-a", Socket()});
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("ssh-agent did not start: %1").arg(process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(Socket())) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            error = QStringLiteral("ssh-agent made no socket");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool SshTestAgent::Add(const QString& keyFile)
{
    return RunTool(QStringLiteral("ssh-add"), {keyFile}, &error, {QStringLiteral("SSH_AUTH_SOCK=") + Socket()})
        .has_value();
}
