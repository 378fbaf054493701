// Uploads through data connections: active mode first (the server connects to us), passive mode
// (EPSV, then PASV) once the server refuses PORT or never makes the active connection.
#include "ftp/FtpSession.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <memory>

// Files are sent in blocks of this size; a file is never held whole.
static constexpr qint64 BlockSize = 64 * 1024;
// While waiting for the server's data connection the control connection is looked at this often.
static constexpr int PollMs = 20;

// The local address as the server sees it: an IPv4 address mapped into IPv6 counts as IPv4.
static QHostAddress Plain(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// PORT for IPv4, EPRT for IPv6: the command and its argument.
static std::pair<QString, QString> PortCommand(const QHostAddress& address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = address.toIPv4Address();
        return {QStringLiteral("PORT"), QStringLiteral("%1,%2,%3,%4,%5,%6")
                                            .arg(ip >> 24).arg((ip >> 16) & 0xff).arg((ip >> 8) & 0xff)
                                            .arg(ip & 0xff).arg(port >> 8).arg(port & 0xff)};
    }
    return {QStringLiteral("EPRT"), QStringLiteral("|2|%1|%2|").arg(address.toString()).arg(port)};
}

// The port of a 229 reply, "(|||port|)"; 0 when there is none.
static quint16 ExtendedPassivePort(const FtpReply& reply)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\((.)\1\1(\d{1,5})\1\))"));
    const QRegularExpressionMatch match = pattern.match(reply.Text());
    const uint port = match.hasMatch() ? match.captured(2).toUInt() : 0;
    return port <= 65535 ? quint16(port) : 0;
}

// The port of a 227 reply, "h1,h2,h3,h4,p1,p2"; 0 when there is none.
static quint16 PassivePort(const FtpReply& reply)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))"));
    const QRegularExpressionMatch match = pattern.match(reply.Text());
    if (!match.hasMatch())
        return 0;
    const uint high = match.captured(5).toUInt();
    const uint low = match.captured(6).toUInt();
    return high <= 255 && low <= 255 ? quint16(high * 256 + low) : 0;
}

QString FtpClient::Session::UploadFailure(const QFile& file, const QString& name, const QString& why) const
{
    return QStringLiteral("Couldn't upload '%1' as '%2' to FTP server %3: %4")
        .arg(file.fileName(), name, Where, why);
}

void FtpClient::Session::Put(QFile& file, const QString& name)
{
    if (DataMode == FtpDataMode::Active) {
        if (PutActive(file, name))
            return;
        DataMode = FtpDataMode::ExtendedPassive;
        if (!file.seek(0))
            Fail(QStringLiteral("Couldn't read '%1': %2").arg(file.fileName(), file.errorString()));
    }
    PutPassive(file, name);
}

// Returns false, with nothing stored and the control connection ready for the next command, when
// the server refuses PORT or its data connection does not come within the time-out.
bool FtpClient::Session::PutActive(QFile& file, const QString& name)
{
    const QHostAddress local = Plain(Control.localAddress());
    QTcpServer listener;
    if (!listener.listen(local, 0))
        return false;
    const auto [portCommand, portArgument] = PortCommand(local, listener.serverPort());
    Send(portCommand, portArgument);
    const std::optional<FtpReply> portReply = TryRead(Deadline());
    if (!portReply) {
        Abort();
        return false;
    }
    if (portReply->Kind() != 2)
        return false;

    Send(QStringLiteral("STOR"), name);
    const QDeadlineTimer deadline = Deadline();
    const QHostAddress server = Control.peerAddress();
    std::unique_ptr<QTcpSocket> data;
    bool started = false;
    while (!started || !data) {
        if (Control.canReadLine()) {
            const FtpReply reply = Read(deadline);
            if (reply.Kind() == 1) {
                started = true;
                continue;
            }
            if (reply.Code == 425)  // the server could not connect to us
                return false;
            Fail(UploadFailure(file, name, reply.Text()));
        }
        if (deadline.hasExpired()) {
            Abort();
            return false;
        }
        if (!data) {
            if (listener.waitForNewConnection(int(qMin<qint64>(PollMs, deadline.remainingTime())))) {
                std::unique_ptr<QTcpSocket> incoming(listener.nextPendingConnection());
                // Only the server may deliver the data connection; anyone else is turned away.
                if (incoming && incoming->peerAddress().isEqual(server, QHostAddress::TolerantConversion))
                    data = std::move(incoming);
                else if (incoming)
                    incoming->abort();
            }
            Control.waitForReadyRead(0);
        } else {
            Control.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        if (Control.state() != QAbstractSocket::ConnectedState && !Control.canReadLine())
            Break(QStringLiteral("FTP server %1 closed the connection").arg(Where));
    }
    listener.close();
    SendFile(file, *data, name);
    return true;
}

void FtpClient::Session::PutPassive(QFile& file, const QString& name)
{
    quint16 port = 0;
    if (DataMode == FtpDataMode::ExtendedPassive) {
        const FtpReply reply = Command(QStringLiteral("EPSV"));
        if (reply.Code == 229)
            port = ExtendedPassivePort(reply);
        else if (reply.Kind() == 5)
            DataMode = FtpDataMode::Passive;
        else
            Fail(UploadFailure(file, name, reply.Text()));
    }
    if (DataMode == FtpDataMode::Passive) {
        const FtpReply reply = Command(QStringLiteral("PASV"));
        if (reply.Code != 227)
            Fail(UploadFailure(file, name, QStringLiteral("no data connection in either mode: ") + reply.Text()));
        port = PassivePort(reply);
    }
    if (port == 0)
        Fail(UploadFailure(file, name, QStringLiteral("the server named no data port")));

    // The address in a PASV reply is not followed: a server may name any host there, and behind
    // NAT it often names one that cannot be reached. Data goes to the host of the control connection.
    QTcpSocket data;
    data.connectToHost(Control.peerAddress(), port);
    if (!data.waitForConnected(qMax(0, Owner.TimeoutMs)))
        Fail(UploadFailure(file, name, QStringLiteral("no data connection: ") + data.errorString()));
    const FtpReply reply = Command(QStringLiteral("STOR"), name);
    if (reply.Kind() != 1)
        Fail(UploadFailure(file, name, reply.Text()));
    SendFile(file, data, name);
}

void FtpClient::Session::SendFile(QFile& file, QTcpSocket& data, const QString& name)
{
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 size = file.read(block.data(), BlockSize);
        if (size < 0) {
            const QString why = file.errorString();
            data.abort();
            Abort();
            Fail(QStringLiteral("Couldn't read '%1': %2").arg(file.fileName(), why));
        }
        if (size == 0)
            break;
        if (data.write(block.constData(), size) != size)
            DataFailed(file, data, name);
        while (data.bytesToWrite() > 0) {
            if (!data.waitForBytesWritten(qMax(0, Owner.TimeoutMs)))
                DataFailed(file, data, name);
        }
    }
    // Closing the data connection marks the end of the file.
    data.disconnectFromHost();
    if (data.state() != QAbstractSocket::UnconnectedState && !data.waitForDisconnected(qMax(0, Owner.TimeoutMs)))
        DataFailed(file, data, name);
    const FtpReply reply = Read(Deadline());
    if (reply.Kind() != 2)
        Fail(UploadFailure(file, name, reply.Text()));
}

void FtpClient::Session::DataFailed(QFile& file, QTcpSocket& data, const QString& name)
{
    const QString why = data.error() == QAbstractSocket::SocketTimeoutError
                            ? QStringLiteral("the data connection stalled for %1 ms").arg(Owner.TimeoutMs)
                            : data.errorString();
    data.abort();
    // The server usually says why it dropped the transfer; when it is silent, the transfer is aborted.
    const std::optional<FtpReply> reply = TryRead(Deadline());
    if (!reply)
        Abort();
    Fail(UploadFailure(file, name, reply ? QStringLiteral("%1 (%2)").arg(why, reply->Text()) : why));
}
