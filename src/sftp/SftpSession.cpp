/*
 * Carries SFTP requests and replies over one libssh channel. A request is numbered by Send, which
 * may hold it in outgoing; Await flushes that, has Fill read into incoming and cuts one reply out
 * of it. Several requests may be sent before the first is awaited, but they must be awaited in the
 * order the replies come, since Await accepts a foreign id only if it is in Abandoned.
 * StartSubsystem comes before all of this, as it opens the channel and sets Open. A refusal by the
 * server raises and leaves the connection usable, while a broken or stalled stream drops it.
 */
#include "sftp/SftpSession.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QtEndian>
#include <utility>

// A reply longer than this is not an SFTP server talking (OpenSSH's own limit is 256 KiB).
static constexpr quint32 MaxReplyBytes = 4 * 1024 * 1024;
// The channel is read in blocks of this size.
static constexpr qsizetype ReadBlock = 256 * 1024;

QByteArray SftpWirePath(const QString& path)
{
    QString wire = path;
    wire.replace(PathSeparator, u'/');
    return PathBytes(wire);
}

SftpWriter& SftpWriter::U8(quint8 value)
{
    Bytes.append(char(value));
    return *this;
}

// Numbers travel with the highest byte first: 3 is appended as 00 00 00 03.
SftpWriter& SftpWriter::U32(quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    Bytes.append(raw, 4);
    return *this;
}

SftpWriter& SftpWriter::U64(quint64 value)
{
    char raw[8];
    qToBigEndian(value, raw);
    Bytes.append(raw, 8);
    return *this;
}

// The length goes ahead of the bytes and no terminator follows: "abc" becomes 00 00 00 03 61 62
// 63.
SftpWriter& SftpWriter::String(const QByteArray& value)
{
    U32(quint32(value.size()));
    Bytes.append(value);
    return *this;
}

void SftpReader::Need(qsizetype count) const
{
    // Compares with what is left instead of adding count to pos, which could overflow. With 10
    // bytes and pos at 8, 2 are left and a U32 raises. A length from the wire can turn negative
    // where qsizetype has 32 bits.
    if (count < 0 || bytes.size() - pos < count)
        throw SftpError(QStringLiteral("The SSH server sent an SFTP reply that is cut short"));
}

quint8 SftpReader::U8()
{
    Need(1);
    return quint8(bytes[pos++]);
}

quint32 SftpReader::U32()
{
    Need(4);
    const quint32 value = qFromBigEndian<quint32>(bytes.constData() + pos);
    pos += 4;
    return value;
}

quint64 SftpReader::U64()
{
    Need(8);
    const quint64 value = qFromBigEndian<quint64>(bytes.constData() + pos);
    pos += 8;
    return value;
}

QByteArray SftpReader::String()
{
    const quint32 size = U32();
    // The length comes from the server, and mid would silently return fewer bytes if it were too
    // large.
    Need(qsizetype(size));
    const QByteArray value = bytes.mid(pos, size);
    pos += size;
    return value;
}

// The flags tell which fields follow, in a fixed order and without marks of their own. Unwanted
// fields must be read too, or the next field, or the next name of a listing, would start at the
// wrong byte. Fields left out keep their defaults.
SftpAttributes ReadAttributes(SftpReader& reader)
{
    SftpAttributes attributes;
    const quint32 flags = reader.U32();
    if (flags & Sftp::AttrSize)
        attributes.Size = qint64(reader.U64());
    if (flags & Sftp::AttrOwner) {
        reader.U32();
        reader.U32();
    }
    if (flags & Sftp::AttrPermissions) {
        attributes.Permissions = reader.U32();
        attributes.HasPermissions = true;
    }
    if (flags & Sftp::AttrTimes) {
        reader.U32();  // access time
        // The unsigned 32 bits are widened to 64, so a time after 2038 stays positive and can't be
        // taken for the -1 of a missing time.
        attributes.Modified = reader.U32();
    }
    if (flags & Sftp::AttrExtended) {
        const quint32 count = reader.U32();
        // Each extension is a pair of strings. A count larger than the reply holds ends in
        // SftpError once the bytes run out.
        for (quint32 i = 0; i < count; ++i) {
            reader.String();
            reader.String();
        }
    }
    return attributes;
}

static QString HostAndPort(const QString& host, quint16 port)
{
    // An IPv6 address has colons of its own, so it goes in brackets: "::1" with port 22 gives
    // "[::1]:22".
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

SftpClient::Session::Session(SftpClient& owner) : Owner(owner), Where(HostAndPort(owner.Host, owner.Port)) {}

SftpClient::Session::~Session()
{
    Drop();
}

// The channel belongs to the session, so it is freed first. The pointers are cleared because Drop
// can run twice, once from Break and again from the destructor.
void SftpClient::Session::Drop()
{
    Open = false;
    outgoing.clear();
    if (Channel) {
        ssh_channel_free(Channel);
        Channel = nullptr;
    }
    if (Ssh) {
        ssh_disconnect(Ssh);
        ssh_free(Ssh);
        Ssh = nullptr;
    }
}

void SftpClient::Session::Fail(const QString& text) const
{
    throw SftpError(text);
}

// Callers put ssh_get_error(Ssh) into text, which works because the argument is built before Drop
// frees the session.
void SftpClient::Session::Break(const QString& text)
{
    Drop();
    throw SftpError(text);
}

void SftpClient::Session::SendBytes(const char* data, qint64 size)
{
    // One write may take only part of the data, so the loop goes on with the rest.
    while (size > 0) {
        if (!Channel || !Open)
            Break(QStringLiteral("The connection to SSH server %1 is closed").arg(Where));
        // In blocking mode libssh waits for the server's window; that wait ends after the
        // session's time-out.
        const int chunk = int(qMin<qint64>(size, 1 << 20));
        const int written = ssh_channel_write(Channel, data, uint32_t(chunk));
        if (written == SSH_ERROR)
            Break(QStringLiteral("SSH server %1 closed the connection: %2").arg(Where, QString::fromUtf8(ssh_get_error(Ssh))));
        // Part of a packet may already be out, and the server would read whatever came next as its
        // rest, so the connection can't be kept.
        if (written == 0)
            Break(QStringLiteral("SSH server %1 took nothing for %2 ms").arg(Where).arg(Owner.TimeoutMs));
        data += written;
        size -= written;
    }
}

// Requests smaller than this are gathered; larger ones (the writes of a large file) go at once.
static constexpr qsizetype GatherBytes = 32 * 1024;

quint32 SftpClient::Session::Send(quint8 type, QByteArray& packet)
{
    const quint32 id = NextId++;
    // The length field does not count its own 4 bytes: a body of 10 bytes makes a packet of 19 and
    // a length of 15.
    qToBigEndian(quint32(packet.size() - 4), packet.data());
    packet[4] = char(type);
    qToBigEndian(id, packet.data() + 5);
    if (packet.size() >= GatherBytes) {
        // What was held back goes first, so that the server receives the requests in the order of
        // the Send calls.
        Flush();
        SendBytes(packet.constData(), packet.size());
        return id;
    }
    outgoing += packet;
    if (outgoing.size() >= GatherBytes)
        Flush();
    return id;
}

void SftpClient::Session::Flush()
{
    if (outgoing.isEmpty())
        return;
    // outgoing is emptied before the sending, which may raise, so the same bytes can't go out
    // twice.
    const QByteArray bytes = std::exchange(outgoing, QByteArray());
    SendBytes(bytes.constData(), bytes.size());
}

quint32 SftpClient::Session::Send(quint8 type, const SftpWriter& body)
{
    QByteArray packet(9, '\0');
    packet += body.Bytes;
    return Send(type, packet);
}

void SftpClient::Session::Fill(qsizetype count, int waitMs)
{
    // What was read is dropped before more comes in; only the start of a reply stays.
    if (readPos > 0) {
        incoming.remove(0, readPos);
        readPos = 0;
    }
    // A read may bring more than count bytes. The surplus, the start of later replies, stays in
    // incoming for the next call. The time-out applies to each read, not to the whole reply.
    while (incoming.size() - readPos < count) {
        if (!Channel || !Open)
            Break(QStringLiteral("The connection to SSH server %1 is closed").arg(Where));
        const qsizetype have = incoming.size();
        incoming.resize(have + ReadBlock);
        const int got = ssh_channel_read_timeout(Channel, incoming.data() + have, uint32_t(ReadBlock), 0,
                                                 waitMs < 0 ? Owner.TimeoutMs : waitMs);
        // The buffer grew by a full block and is cut back to what arrived; an error's negative
        // result counts as nothing.
        incoming.resize(have + qMax(got, 0));
        if (got == SSH_ERROR)
            Break(QStringLiteral("SSH server %1 closed the connection: %2").arg(Where, QString::fromUtf8(ssh_get_error(Ssh))));
        if (got == 0) {
            // A result of 0 means either a closed channel or a time-out; the check only picks the
            // right text, as both end the connection.
            if (ssh_channel_is_eof(Channel) || !ssh_channel_is_open(Channel))
                Break(QStringLiteral("SSH server %1 closed the connection").arg(Where));
            Break(QStringLiteral("SSH server %1 did not answer within %2 ms")
                      .arg(Where).arg(waitMs < 0 ? Owner.TimeoutMs : waitMs));
        }
    }
}

SftpReply SftpClient::Session::Await(quint32 id, int waitMs)
{
    Flush();
    for (;;) {
        Fill(4, waitMs);
        const quint32 length = qFromBigEndian<quint32>(incoming.constData() + readPos);
        // A reply has at least its type and id, 5 bytes. The upper limit is checked before Fill,
        // so that a senseless length doesn't make it gather that many bytes.
        if (length < 5 || length > MaxReplyBytes)
            Break(QStringLiteral("SSH server %1 sent an SFTP reply of %2 bytes").arg(Where).arg(length));
        // With a length of 17, 21 bytes are needed, the body is the last 12 of them and readPos
        // moves on by 21. Fill may shift the buffer, so positions are worked out from readPos
        // afterwards.
        Fill(4 + qsizetype(length), waitMs);
        SftpReply reply;
        reply.Type = quint8(incoming[readPos + 4]);
        reply.Id = qFromBigEndian<quint32>(incoming.constData() + readPos + 5);
        reply.Body = incoming.mid(readPos + 9, qsizetype(length) - 5);
        readPos += 4 + qsizetype(length);
        // A version reply has its version where others have the id, so it must leave before the
        // ids are compared.
        if (reply.Type == Sftp::Version)
            return reply;
        // An id is forgotten once its reply is dropped. The id being awaited must not be in this
        // set, or its reply would be thrown away and the wait would go on.
        if (Abandoned.remove(reply.Id))
            continue;
        if (reply.Id != id)
            Break(QStringLiteral("SSH server %1 answered a request that was not asked").arg(Where));
        return reply;
    }
}

SftpReply SftpClient::Session::Call(quint8 type, const SftpWriter& body)
{
    return Await(Send(type, body));
}

quint32 SftpClient::Session::StatusCode(const SftpReply& reply) const
{
    // Other replies begin with other data: a handle of 2 bytes would otherwise read as code 2,
    // NoSuchFile.
    if (reply.Type != Sftp::Status)
        return 4;
    SftpReader reader(reply.Body);
    return reader.U32();
}

QString SftpClient::Session::StatusText(const SftpReply& reply) const
{
    if (reply.Type != Sftp::Status)
        return QStringLiteral("the server sent a reply of type %1").arg(reply.Type);
    SftpReader reader(reply.Body);
    const quint32 code = reader.U32();
    QString message;
    try {
        message = QString::fromUtf8(reader.String()).trimmed();
    } catch (const SftpError&) {
        // Version 3 servers may leave the message out.
    }
    static const char* const names[] = {"OK", "end of file", "No such file", "Permission denied", "Failure",
                                        "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    // An empty message is replaced by the code's name: 3 gives "Permission denied", while 9 is
    // past the table and gives "error 9".
    if (message.isEmpty())
        message = code < std::size(names) ? QString::fromLatin1(names[code]) : QStringLiteral("error %1").arg(code);
    return message;
}

void SftpClient::Session::ExpectOk(const SftpReply& reply, const QString& failure) const
{
    if (reply.Type != Sftp::Status || StatusCode(reply) != Sftp::Ok)
        Fail(failure + QStringLiteral(": ") + StatusText(reply));
}

QByteArray SftpClient::Session::ExpectHandle(const SftpReply& reply, const QString& failure) const
{
    if (reply.Type != Sftp::Handle)
        Fail(failure + QStringLiteral(": ") + StatusText(reply));
    SftpReader reader(reply.Body);
    return reader.String();
}

void SftpClient::Session::StartSubsystem()
{
    Channel = ssh_channel_new(Ssh);
    if (!Channel || ssh_channel_open_session(Channel) != SSH_OK)
        Break(QStringLiteral("SSH server %1 refused a session: %2").arg(Where, QString::fromUtf8(ssh_get_error(Ssh))));
    if (ssh_channel_request_subsystem(Channel, "sftp") != SSH_OK)
        Break(QStringLiteral("SSH server %1 does not offer SFTP: %2").arg(Where, QString::fromUtf8(ssh_get_error(Ssh))));
    // This must come before INIT is sent, as SendBytes and Fill both break while Open is false.
    Open = true;
    // INIT carries the version where other requests carry their id.
    QByteArray init(9, '\0');
    qToBigEndian(quint32(5), init.data());
    init[4] = char(Sftp::Init);
    qToBigEndian(quint32(3), init.data() + 5);
    SendBytes(init.constData(), init.size());
    // The 0 is never compared with a version reply, which Await returns at once.
    const SftpReply version = Await(0);
    if (version.Type != Sftp::Version || version.Id < 3)
        Break(QStringLiteral("SSH server %1 does not speak SFTP version 3").arg(Where));
    SftpReader reader(version.Body);
    while (!reader.AtEnd()) {
        // The name is read in a statement of its own, because C++ leaves the order of a call's
        // arguments open and the value could be read first.
        const QByteArray name = reader.String();
        Extensions.insert(name, reader.String());
    }
}

QByteArray SftpClient::Session::OpenFile(const QString& path, quint32 flags, quint32 permissions, const QString& failure)
{
    SftpWriter body;
    body.String(SftpWirePath(path)).U32(flags);
    // The attribute flags are part of the request even when no permissions are given; a 0 there
    // says that no fields follow.
    if (permissions != 0)
        body.U32(Sftp::AttrPermissions).U32(permissions);
    else
        body.U32(0);
    return ExpectHandle(Call(Sftp::Open, body), failure);
}

void SftpClient::Session::CloseHandle(const QByteArray& handle, const QString& failure)
{
    ExpectOk(Call(Sftp::Close, SftpWriter().String(handle)), failure);
}

void SftpClient::Session::GiveUp(const QList<quint32>& inFlight, const QByteArray& handle, const QString& removePath,
                                 int waitMs)
{
    // After Break there is no channel left to close anything on.
    if (!Open)
        return;
    // These replies arrive before the one to Close, and Await would break the connection over them
    // if their ids were not abandoned first.
    for (const quint32 id : inFlight)
        Abandoned.insert(id);
    try {
        // An empty handle means that there is nothing to close. The replies are awaited but not
        // looked at, so a refused close or removal goes unreported.
        if (!handle.isEmpty())
            Await(Send(Sftp::Close, SftpWriter().String(handle)), waitMs);
        if (!removePath.isEmpty())
            Await(Send(Sftp::Remove, SftpWriter().String(SftpWirePath(removePath))), waitMs);
    } catch (const SftpError&) {
        // Await has dropped the connection when the server did not answer.
    }
}
