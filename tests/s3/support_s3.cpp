/*
 * Connects the S3 tests to a gateway that is already running and supplies their buckets, files and
 * transfer watch. The connection data is read from gateway.env and then copied into each client,
 * while a Python script does the work on the gateway itself. The folder and the script are found
 * through environment variables, which must be set before a test starts. Most setup failures are
 * thrown as std::runtime_error.
 */
#include "support_s3.h"

#include "platform/PathBytes.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

TestGateway RunningGateway()
{
    const QString folder = qEnvironmentVariable("FERRILO_S3_GATEWAY");
    QFile file(folder + QStringLiteral("/gateway.env"));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no test gateway: run through ctest, which starts it (s3_gateway_start)");
    TestGateway gateway;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splits at the first '=', so a value may hold more of them. A line without one, such as
        // the empty last line, matches no name and is skipped.
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (name == "S3_HOST")
            gateway.Host = QString::fromUtf8(value);
        else if (name == "S3_PORT")
            gateway.Port = quint16(value.toUInt());
        else if (name == "S3_TLS_PORT")
            gateway.TlsPort = quint16(value.toUInt());
        else if (name == "S3_ACCESS_KEY")
            gateway.AccessKey = value;
        else if (name == "S3_SECRET_KEY")
            gateway.Secret = value;
        else if (name == "S3_TLS_FINGERPRINT")
            gateway.Fingerprint = QString::fromUtf8(value);
    }
    return gateway;
}

void SetUpClient(S3Client& client, const TestGateway& gateway, const QString& bucket, quint16 port)
{
    client.Host = gateway.Host;
    // Port 0 stands for the gateway's own plain port; another value reaches a second gateway with
    // the same keys.
    client.Port = port == 0 ? gateway.Port : port;
    client.Https = false;
    client.Bucket = bucket;
    client.Credentials.AccessKey = gateway.AccessKey;
    client.Credentials.Secret = gateway.Secret;
}

QString FreshBucket(const QString& prefix)
{
    // Eight hex digits, padded with zeros: 255 gives "-000000ff".
    return prefix + QStringLiteral("-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
}

QByteArray GatewayScript(const QString& command, const QStringList& arguments)
{
    QProcess process;
    // Errors go straight to the test's output, so the returned bytes hold only what the script
    // printed as its result.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{qEnvironmentVariable("FERRILO_S3_SCRIPT"), command,
                              qEnvironmentVariable("FERRILO_S3_GATEWAY")} + arguments);
    if (!process.waitForFinished(180000) || process.exitCode() != 0)
        throw std::runtime_error(("gateway script failed: " + command).toStdString());
    return process.readAllStandardOutput();
}

QString RandomFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create a test file");
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The last block is cut to what is left: 2.5 MiB is written as 1, 1 and 0.5. A size of 0 gives
    // an empty file.
    for (qint64 left = size; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    }
    return path;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CountingWatch::Continue(qint64 bytes)
{
    // The atomic sum gives each calling thread its own total, and the exchange lets only the first
    // one past ActAfter call Act. A negative limit switches its action off.
    const qint64 total = Bytes += bytes;
    if (ActAfter >= 0 && total >= ActAfter && !acted.exchange(true))
        Act();
    return StopAfter < 0 || total < StopAfter;
}

OpenFile::OpenFile(const QString& path, bool write)
{
    Fd = ::open(PathBytes(path).constData(), write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0600);
    if (Fd < 0)
        throw std::runtime_error("cannot open a test file");
}

OpenFile::~OpenFile()
{
    if (Fd >= 0)
        ::close(Fd);
}
