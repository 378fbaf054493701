// Data connections: active mode first (the server connects to us), passive mode (EPSV, then PASV)
// once the server refuses PORT or never makes the active connection; encrypted when the session
// is. Uploads, downloads and listings all go through them.
#include "ftp/FtpLocalFile.h"
#include "ftp/FtpSession.h"
#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <QRegularExpression>
#include <QTcpServer>

namespace {

// Files are sent and received in blocks of this size; a file is never held whole.
constexpr qint64 BlockSize = 64 * 1024;
// While waiting for the server's data connection the control connection is looked at this often.
constexpr int PollMs = 20;
// How long a stopped transfer waits for the server's answer before the connection is dropped.
constexpr int StopAnswerMs = 1000;

// The local address as the server sees it: an IPv4 address mapped into IPv6 counts as IPv4.
QHostAddress Plain(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

// PORT for IPv4, EPRT for IPv6: the command and its argument.
std::pair<QString, QString> PortCommand(const QHostAddress& address, quint16 port)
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
quint16 ExtendedPassivePort(const FtpReply& reply)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\((.)\1\1(\d{1,5})\1\))"));
    const QRegularExpressionMatch match = pattern.match(reply.Text());
    const uint port = match.hasMatch() ? match.captured(2).toUInt() : 0;
    return port <= 65535 ? quint16(port) : 0;
}

// The port of a 227 reply, "h1,h2,h3,h4,p1,p2"; 0 when there is none.
quint16 PassivePort(const FtpReply& reply)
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

// Accepts active data connections as TLS-capable sockets, which stay plain until asked.
class DataListener : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

bool Unsent(const QSslSocket& socket)
{
    return socket.bytesToWrite() > 0 || socket.encryptedBytesToWrite() > 0;
}

}  // namespace

std::unique_ptr<QSslSocket> FtpClient::Session::OpenData(const QString& command, const QString& argument,
                                                         const QString& failure)
{
    std::unique_ptr<QSslSocket> data;
    if (DataMode == FtpDataMode::Active) {
        data = OpenActive(command, argument, failure);
        if (!data)
            DataMode = FtpDataMode::ExtendedPassive;
    }
    if (!data)
        data = OpenPassive(command, argument, failure);
    if (Tls)
        SecureData(*data, failure);
    return data;
}

// Nothing, with nothing transferred and the control connection ready for the next command, when
// the server refuses PORT or its data connection does not come within the time-out.
std::unique_ptr<QSslSocket> FtpClient::Session::OpenActive(const QString& command, const QString& argument,
                                                           const QString& failure)
{
    const QHostAddress local = Plain(Control.localAddress());
    DataListener listener;
    if (!listener.listen(local, 0))
        return nullptr;
    const auto [portCommand, portArgument] = PortCommand(local, listener.serverPort());
    Send(portCommand, portArgument);
    const std::optional<FtpReply> portReply = TryRead(Deadline());
    if (!portReply) {
        Abort();
        return nullptr;
    }
    if (portReply->Kind() != 2)
        return nullptr;

    Send(command, argument);
    const QDeadlineTimer deadline = Deadline();
    const QHostAddress server = Control.peerAddress();
    std::unique_ptr<QSslSocket> data;
    bool started = false;
    while (!started || !data) {
        if (Control.canReadLine()) {
            const FtpReply reply = Read(deadline);
            if (reply.Kind() == 1) {
                started = true;
                continue;
            }
            if (reply.Code == 425)  // the server could not connect to us
                return nullptr;
            Fail(failure + QStringLiteral(": ") + reply.Text());
        }
        if (deadline.hasExpired()) {
            Abort();
            return nullptr;
        }
        if (!data) {
            if (listener.waitForNewConnection(int(qMin<qint64>(PollMs, deadline.remainingTime())))) {
                std::unique_ptr<QSslSocket> incoming(qobject_cast<QSslSocket*>(listener.nextPendingConnection()));
                // Only the server may deliver the data connection; anyone else is turned away.
                if (incoming && incoming->peerAddress().isEqual(server, QHostAddress::TolerantConversion)) {
                    incoming->setParent(nullptr);
                    data = std::move(incoming);
                } else if (incoming) {
                    incoming->abort();
                }
            }
            Control.waitForReadyRead(0);
        } else {
            Control.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        if (Control.state() != QAbstractSocket::ConnectedState && !Control.canReadLine())
            Break(QStringLiteral("FTP server %1 closed the connection").arg(Where));
    }
    return data;
}

std::unique_ptr<QSslSocket> FtpClient::Session::OpenPassive(const QString& command, const QString& argument,
                                                            const QString& failure)
{
    quint16 port = 0;
    if (DataMode == FtpDataMode::ExtendedPassive) {
        const FtpReply reply = Command(QStringLiteral("EPSV"));
        if (reply.Code == 229)
            port = ExtendedPassivePort(reply);
        else if (reply.Kind() == 5)
            DataMode = FtpDataMode::Passive;
        else
            Fail(failure + QStringLiteral(": ") + reply.Text());
    }
    if (DataMode == FtpDataMode::Passive) {
        const FtpReply reply = Command(QStringLiteral("PASV"));
        if (reply.Code != 227)
            Fail(failure + QStringLiteral(": no data connection in either mode: ") + reply.Text());
        port = PassivePort(reply);
    }
    if (port == 0)
        Fail(failure + QStringLiteral(": the server named no data port"));

    // The address in a PASV reply is not followed: a server may name any host there, and behind
    // NAT it often names one that cannot be reached. Data goes to the host of the control connection.
    auto data = std::make_unique<QSslSocket>();
    data->connectToHost(Control.peerAddress(), port);
    if (!data->waitForConnected(qMax(0, Owner.TimeoutMs)))
        Fail(failure + QStringLiteral(": no data connection: ") + data->errorString());
    const FtpReply reply = Command(command, argument);
    if (reply.Kind() != 1)
        Fail(failure + QStringLiteral(": ") + reply.Text());
    return data;
}

void FtpClient::Session::FinishData(const QString& failure)
{
    const FtpReply reply = Read(Deadline());
    if (reply.Kind() != 2)
        Fail(failure + QStringLiteral(": ") + reply.Text());
}

void FtpClient::Session::DataFailed(QSslSocket& data, const QString& failure, const QString& why)
{
    data.abort();
    // The server usually says why it dropped the transfer; when it is silent, the transfer is aborted.
    const std::optional<FtpReply> reply = TryRead(Deadline());
    if (!reply)
        Abort();
    Fail(failure + QStringLiteral(": ") + (reply ? QStringLiteral("%1 (%2)").arg(why, reply->Text()) : why));
}

void FtpClient::Session::Stopped(QSslSocket& data)
{
    data.abort();
    // The server answers a dropped data connection at once; one that does not is left, since a
    // stop must not wait for a slow server.
    if (!TryRead(QDeadlineTimer(qMin(StopAnswerMs, qMax(0, Owner.TimeoutMs))))) {
        Control.abort();
        LoggedIn = false;
    }
    throw TransferStopped();
}

void FtpClient::Session::SendAll(const std::function<qint64(char*, qint64)>& read, QSslSocket& data,
                                 TransferWatch* watch, const QString& failure)
{
    auto stalled = [&] {
        return data.error() == QAbstractSocket::SocketTimeoutError
                   ? QStringLiteral("the data connection stalled for %1 ms").arg(Owner.TimeoutMs)
                   : data.errorString();
    };
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        qint64 size = 0;
        try {
            size = read(block.data(), BlockSize);
        } catch (const Error& error) {
            DataFailed(data, failure, error.Message());
        }
        if (size == 0)
            break;
        if (data.write(block.constData(), size) != size)
            DataFailed(data, failure, stalled());
        while (Unsent(data)) {
            if (!data.waitForBytesWritten(qMax(0, Owner.TimeoutMs)))
                DataFailed(data, failure, stalled());
        }
        if (!TransferGoesOn(watch, size))
            Stopped(data);
    }
    SettleData(data);
    // Closing the data connection marks the end of the file (after TLS's own goodbye).
    data.disconnectFromHost();
    if (data.state() != QAbstractSocket::UnconnectedState && !data.waitForDisconnected(qMax(0, Owner.TimeoutMs)))
        DataFailed(data, failure, stalled());
    FinishData(failure);
}

void FtpClient::Session::ReceiveAll(QSslSocket& data, const std::function<void(const char*, qint64)>& write,
                                    TransferWatch* watch, const QString& failure)
{
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        if (data.bytesAvailable() > 0) {
            const qint64 size = data.read(block.data(), BlockSize);
            try {
                write(block.constData(), size);
            } catch (const Error& error) {
                DataFailed(data, failure, error.Message());
            }
            if (!TransferGoesOn(watch, size))
                Stopped(data);
            continue;
        }
        if (data.state() != QAbstractSocket::ConnectedState)
            break;
        if (!data.waitForReadyRead(qMax(0, Owner.TimeoutMs)) && data.state() == QAbstractSocket::ConnectedState
            && data.bytesAvailable() == 0)
            DataFailed(data, failure, QStringLiteral("the data connection stalled for %1 ms").arg(Owner.TimeoutMs));
    }
    data.abort();
    FinishData(failure);
}

void FtpClient::Put(const QString& localPath, const QString& name, TransferWatch* watch,
                    const std::function<void(const char*, qint64)>& sent)
{
    Session& s = Live();
    std::unique_ptr<SourceFile> file;
    try {
        file = std::make_unique<SourceFile>(localPath);
    } catch (const FileError& error) {
        s.Fail(error.Message());
    }
    Put(*file, name, watch, sent);
}

void FtpClient::Put(SourceFile& file, const QString& name, TransferWatch* watch,
                    const std::function<void(const char*, qint64)>& sent)
{
    Session& s = Live();
    const QString failure = QStringLiteral("Couldn't upload '%1' as '%2' to FTP server %3")
                                .arg(ReadablePath(file.Path()), ReadablePath(name), s.Where);
    std::unique_ptr<QSslSocket> data = s.OpenData(QStringLiteral("STOR"), name, failure);
    s.SendAll(
        [&](char* buffer, qint64 count) {
            const qint64 got = file.Read(buffer, count);
            if (sent && got > 0)
                sent(buffer, got);
            return got;
        },
        *data, watch, failure);
}

void FtpClient::Get(const QString& name, const QString& localPath, TransferWatch* watch)
{
    Session& s = Live();
    const QString failure = QStringLiteral("Couldn't download '%1' from FTP server %2 into '%3'")
                                .arg(ReadablePath(name), s.Where, ReadablePath(localPath));
    std::unique_ptr<FtpLocalFile> file;
    try {
        file = std::make_unique<FtpLocalFile>(localPath);
    } catch (const FileError& error) {
        s.Fail(error.Message());
    }
    try {
        std::unique_ptr<QSslSocket> data = s.OpenData(QStringLiteral("RETR"), name, failure);
        s.ReceiveAll(*data, [&](const char* bytes, qint64 count) { file->Write(bytes, count); }, watch, failure);
        try {
            file->Close();
        } catch (const FileError& error) {
            s.Fail(error.Message());
        }
    } catch (...) {
        file->Remove();
        throw;
    }
}

void FtpClient::GetInto(const QString& name, const std::function<void(const char*, qint64)>& sink,
                        TransferWatch* watch)
{
    Session& s = Live();
    const QString failure = QStringLiteral("Couldn't download '%1' from FTP server %2").arg(ReadablePath(name), s.Where);
    std::unique_ptr<QSslSocket> data = s.OpenData(QStringLiteral("RETR"), name, failure);
    s.ReceiveAll(*data, sink, watch, failure);
}

QByteArray FtpClient::Session::ListingBytes(const QString& command, const QString& path)
{
    const QString failure = QStringLiteral("Couldn't list '%1' on FTP server %2").arg(ReadablePath(path), Where);
    std::unique_ptr<QSslSocket> data = OpenData(command, path, failure);
    QByteArray listing;
    ReceiveAll(*data, [&](const char* bytes, qint64 count) { listing.append(bytes, count); }, nullptr, failure);
    return listing;
}
