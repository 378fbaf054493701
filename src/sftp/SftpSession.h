// The connection of an SftpClient: the libssh session, the channel of the SFTP subsystem, and the
// SFTP (version 3) packets that travel on it, each wait bounded by the client's time-out.
#pragma once

#include "sftp/SftpClient.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <libssh/libssh.h>

// SFTP packet types and flags (version 3 of the protocol, as OpenSSH speaks it).
namespace Sftp {
enum : quint8 {
    Init = 1, Version = 2, Open = 3, Close = 4, Read = 5, Write = 6, Lstat = 7, Fstat = 8,
    Setstat = 9, Fsetstat = 10, Opendir = 11, Readdir = 12, Remove = 13, Mkdir = 14, Rmdir = 15,
    Realpath = 16, Stat = 17, Rename = 18,
    Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105, Extended = 200, ExtendedReply = 201,
};
enum : quint32 { OpenRead = 0x01, OpenWrite = 0x02, OpenCreate = 0x08, OpenTruncate = 0x10, OpenExclusive = 0x20 };
enum : quint32 { AttrSize = 0x01, AttrOwner = 0x02, AttrPermissions = 0x04, AttrTimes = 0x08, AttrExtended = 0x80000000u };
enum : quint32 { Ok = 0, Eof = 1, NoSuchFile = 2 };
}  // namespace Sftp

// Builds the body of a request.
class SftpWriter {
public:
    SftpWriter& U8(quint8 value);
    SftpWriter& U32(quint32 value);
    SftpWriter& U64(quint64 value);
    SftpWriter& String(const QByteArray& value);
    QByteArray Bytes;
};

// Reads the body of a reply; a reply cut short raises SftpError.
class SftpReader {
public:
    explicit SftpReader(const QByteArray& bytes) : bytes(bytes) {}
    quint8 U8();
    quint32 U32();
    quint64 U64();
    QByteArray String();
    bool AtEnd() const { return pos >= bytes.size(); }

private:
    void Need(qsizetype count) const;
    const QByteArray& bytes;
    qsizetype pos = 0;
};

// The attributes of a file as a reply carries them.
struct SftpAttributes {
    qint64 Size = -1;
    quint32 Permissions = 0;
    bool HasPermissions = false;
    qint64 Modified = -1;  // seconds since 1970
};
SftpAttributes ReadAttributes(SftpReader& reader);

struct SftpReply {
    quint8 Type = 0;
    quint32 Id = 0;      // for Version: the server's version
    QByteArray Body;     // what follows the id
};

struct SftpClient::Session {
    explicit Session(SftpClient& owner);
    ~Session();

    SftpClient& Owner;
    const QString Where;  // "host:port", for error texts
    ssh_session Ssh = nullptr;
    ssh_channel Channel = nullptr;
    bool Open = false;                          // the SFTP subsystem answers
    QHash<QByteArray, QByteArray> Extensions;   // what the server's version reply offers
    SftpHostKey HostKey;                        // the key the server showed
    quint32 NextId = 1;
    // Requests whose replies nobody waits for any more (a transfer that ended early); their
    // replies are read and dropped.
    QSet<quint32> Abandoned;
    // A temporary file opened for the next upload into its folder (see Put's spareName).
    struct Spare {
        QString Path;
        QByteArray Handle;
    };
    std::optional<Spare> Spared;
    // Closes and removes the spare. wait: for the replies (at most waitMs), else they are dropped
    // when they come. Never raises.
    void DropSpare(bool wait, int waitMs);

    // Raises SftpError with text; the connection stays as it is.
    [[noreturn]] void Fail(const QString& text) const;
    // Closes the connection (its state is no longer known), then raises SftpError.
    [[noreturn]] void Break(const QString& text);
    // Closes the connection without raising.
    void Drop();

    // Starts the SFTP subsystem on a logged-in session and reads the server's extensions.
    void StartSubsystem();
    // Sends a request of type with body; its id. body.Bytes begins with 9 free bytes that this fills
    // (length, type, id), so a large write is sent without a copy.
    quint32 Send(quint8 type, QByteArray& packet);
    quint32 Send(quint8 type, const SftpWriter& body);
    // The reply to id, dropping abandoned ones; breaks on a time-out, a closed channel or a reply
    // to another request. waitMs: the time-out (the client's when negative).
    SftpReply Await(quint32 id, int waitMs = -1);
    // Send, then Await.
    SftpReply Call(quint8 type, const SftpWriter& body);
    // Raises failure with the server's words unless reply is a status of success.
    void ExpectOk(const SftpReply& reply, const QString& failure) const;
    // The handle of a Handle reply; raises failure otherwise.
    QByteArray ExpectHandle(const SftpReply& reply, const QString& failure) const;
    // The server's words for a status reply (or a reply of the wrong kind), for error texts.
    QString StatusText(const SftpReply& reply) const;
    // The status code of reply; Failure (4) for a reply that is not a status.
    quint32 StatusCode(const SftpReply& reply) const;

    // Opens path with the open flags; raises failure.
    QByteArray OpenFile(const QString& path, quint32 flags, quint32 permissions, const QString& failure);
    // Closes a handle; raises failure.
    void CloseHandle(const QByteArray& handle, const QString& failure);
    // After a transfer failed or stopped: every request in flight abandoned, the handle closed and
    // removePath (when not empty) removed, each within waitMs; the connection is dropped when the
    // server does not answer in time. Never raises.
    void GiveUp(const QList<quint32>& inFlight, const QByteArray& handle, const QString& removePath, int waitMs);

    // Sends what Send has held back; Await does so before it waits.
    void Flush();

private:
    void SendBytes(const char* data, qint64 size);
    // Small requests wait here until a reply is awaited or enough gather, so that the closing
    // requests of a small file travel as one SSH packet: one encryption, one wake-up of the server.
    QByteArray outgoing;
    // Fills incoming until it holds count bytes past readPos; waitMs as for Await.
    void Fill(qsizetype count, int waitMs);
    QByteArray incoming;
    qsizetype readPos = 0;
};

// Remote paths travel as their exact bytes, with '/' between folders.
QByteArray SftpWirePath(const QString& path);
