/*
 * Runs a Python FTP server as a child process and holds small helpers for certificates, noise and
 * whole files. Start() turns each Behaviour field that is set into a command-line option, then
 * waits for the first line of output, which is the port. Class and script share a temp folder:
 * home is the remote root, trace.txt receives the commands that Commands() reads, and stderr.txt
 * explains a failed start. Port() is meaningful only after Start() returned true. The PEM file
 * from MakeCertificate() can serve as Behaviour::Tls.
 */
#include "support/support_ftpserver.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <optional>

// Debian's interpreter: a python3 earlier on the PATH may not see Debian's pyftpdlib.
static const QString Python = QStringLiteral("/usr/bin/python3");

FtpTestServer::FtpTestServer() = default;

FtpTestServer::FtpTestServer(Behaviour behaviour) : behaviour(std::move(behaviour)) {}

FtpTestServer::~FtpTestServer()
{
    // The server goes first, or it could still write into the folder while that is being removed.
    Stop();
    // QTemporaryDir removes by decoded names, which miss uploads whose names are not UTF-8.
    if (dir.isValid())
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});
}

QString FtpTestServer::Home() const
{
    return dir.filePath(QStringLiteral("home"));
}

bool FtpTestServer::Start()
{
    // mkpath also succeeds when the folder exists, so a second Start() finds the files of the
    // first.
    if (!dir.isValid() || !QDir().mkpath(Home())) {
        error = QStringLiteral("no temp folder for the server");
        return false;
    }
    QStringList arguments{QStringLiteral(FERRILO_SOURCE_DIR "/tests/support/ftpserver.py"),
                          QStringLiteral("--home"), Home(),
                          QStringLiteral("--user"), User,
                          QStringLiteral("--password"), Password,
                          QStringLiteral("--trace"), dir.filePath(QStringLiteral("trace.txt"))};
    // The option is repeated for each command: two refused commands give "--refuse" twice, each
    // followed by one name.
    for (const QString& command : behaviour.Refuse)
        arguments << QStringLiteral("--refuse") << command;
    for (const QString& command : behaviour.Mute)
        arguments << QStringLiteral("--mute") << command;
    if (behaviour.PortNeverConnects)
        arguments << QStringLiteral("--port-never-connects");
    if (behaviour.NoTransferReply)
        arguments << QStringLiteral("--no-transfer-reply");
    if (behaviour.EchoPassword)
        arguments << QStringLiteral("--echo-password");
    if (behaviour.LongGreeting)
        arguments << QStringLiteral("--long-greeting");
    if (!behaviour.LoginDir.isEmpty())
        arguments << QStringLiteral("--login-dir") << behaviour.LoginDir;
    if (!behaviour.Tls.isEmpty())
        arguments << QStringLiteral("--tls") << behaviour.Tls;
    if (behaviour.RequireSessionReuse)
        arguments << QStringLiteral("--require-session-reuse");
    if (behaviour.DropDataAfter > 0)
        arguments << QStringLiteral("--drop-data-after") << QString::number(behaviour.DropDataAfter);
    if (behaviour.NoRenameOver)
        arguments << QStringLiteral("--no-rename-over");
    if (!behaviour.DamageStored.isEmpty())
        arguments << QStringLiteral("--damage-stored") << behaviour.DamageStored;
    for (const QString& command : behaviour.Hash)
        arguments << QStringLiteral("--hash") << command;

    // Errors go to a file, so standard output carries only what the script prints there, the port
    // line first.
    process.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")));
    process.start(Python, arguments);
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("%1 did not start: %2").arg(Python, process.errorString());
        return false;
    }
    // Waits for a whole line, as a single read could end in the middle of the port number. Each
    // wait may take 10 seconds. It also fails when the script exits early, and its error output
    // then becomes the error text.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            process.kill();
            process.waitForFinished(5000);
            QFile log(dir.filePath(QStringLiteral("stderr.txt")));
            log.open(QIODevice::ReadOnly);
            error = QStringLiteral("the FTP server did not start: %1").arg(QString::fromUtf8(log.readAll()));
            return false;
        }
    }
    // "40123" and a newline give 40123; text that is not a number gives 0, which the next check
    // turns into an error.
    port = quint16(process.readLine().trimmed().toUInt());
    if (port == 0) {
        error = QStringLiteral("the FTP server named no port");
        return false;
    }
    return true;
}

void FtpTestServer::Stop()
{
    // Makes a second call harmless, such as the destructor's after a test has stopped the server
    // itself.
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

QStringList FtpTestServer::Commands() const
{
    QFile trace(dir.filePath(QStringLiteral("trace.txt")));
    // No trace file counts as no commands received.
    if (!trace.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(trace.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void FtpTestServer::ClearCommands()
{
    QFile trace(dir.filePath(QStringLiteral("trace.txt")));
    if (trace.open(QIODevice::WriteOnly | QIODevice::Truncate))
        trace.close();
}

quint16 FtpTestServer::UnusedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; once the probe is closed, nothing listens there.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 free = probe.serverPort();
    probe.close();
    return free;
}

// Runs openssl with arguments; its standard output, or nothing with the reason in *error.
static std::optional<QByteArray> RunOpenssl(const QStringList& arguments, QString* error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished returns false when openssl could not be started as well as when 60 seconds
    // ran out. The message joins errorString() for those cases with openssl's own output for a bad
    // exit code.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(arguments.first(), openssl.errorString(), QString::fromUtf8(openssl.readAllStandardError()));
        return std::nullopt;
    }
    return openssl.readAllStandardOutput();
}

QString MakeCertificate(const QString& path, const QString& host, QString* error)
{
    const QString key = path + QStringLiteral(".key");
    const QString certificate = path + QStringLiteral(".crt");
    if (!RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-days", "2", "-subj", "/CN=" + host + "/O=Ferrilo tests", "-addext",
                     "subjectAltName=DNS:" + host + ",IP:127.0.0.1", "-keyout", key, "-out", certificate},
                    error))
        return QString();
    // Certificate first, then key, joined in one file; the separate .crt and .key files stay
    // beside it.
    if (!WriteBytes(path, ReadBytes(certificate) + ReadBytes(key))) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return QString();
    }
    const std::optional<QByteArray> shown =
        RunOpenssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", certificate}, error);
    if (!shown)
        return QString();
    // "sha256 Fingerprint=AB:CD:..."
    return QString::fromLatin1(shown->trimmed()).section(u'=', 1);
}

QByteArray NoiseBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // bounded(256) gives 0 to 255. The same seed gives the same bytes on every run.
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QStringList CommandNames(const QStringList& commands)
{
    QStringList names;
    // "RETR some file" becomes "RETR"; a line without a space is kept whole.
    for (const QString& line : commands)
        names << line.section(u' ', 0, 0);
    return names;
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A missing file and an empty one look alike here; a test that must tell them apart has to
    // check separately.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // write() may only fill QFile's buffer, so a full disk can show up first at flush().
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
           && file.flush();
}
