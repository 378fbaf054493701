// Uploads and downloads with many requests in flight, as OpenSSH's sftp sends them: the speed of a
// large file is then bound by the cipher, not by the round trip of each request.
#include "sftp/SftpSession.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <atomic>
#include <deque>
#include <map>

namespace {

// Bytes of one read or write request, and how many go unanswered at once (2 MiB in flight, the
// window OpenSSH's server opens).
constexpr qint64 Chunk = 64 * 1024;
constexpr size_t Depth = 32;
// How long a stopped or failed transfer waits for the server to close and remove what it began.
constexpr int GiveUpMs = 1000;

struct Request {
    quint32 Id;
    qint64 Offset;
    qint64 Size;
};

QList<quint32> Ids(const std::deque<Request>& requests)
{
    QList<quint32> ids;
    for (const Request& request : requests)
        ids << request.Id;
    return ids;
}

// A hidden name for the upload beside its final name, unlike any other process's.
QString TemporaryName(const QString& remotePath)
{
    static std::atomic<int> counter{0};
    const qsizetype slash = remotePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : remotePath.left(slash + 1);
    return folder + QStringLiteral(".ferrilo-%1-%2-%3.tmp")
                        .arg(QCoreApplication::applicationPid())
                        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                        .arg(++counter);
}

}  // namespace

void SftpClient::Put(const QString& localPath, const QString& remotePath, TransferWatch* watch,
                     const std::function<void(const char*, qint64)>& sent)
{
    Session& s = Live();
    std::unique_ptr<SourceFile> file;
    try {
        file = std::make_unique<SourceFile>(localPath);
    } catch (const FileError& error) {
        s.Fail(error.Message());
    }
    Put(*file, remotePath, watch, sent);
}

// A server says only "Failure" when its disk fills up (SFTP version 3 has no word for it): where it
// offers statvfs@openssh.com, the folder's free space tells that case apart. needed is what the
// upload still had to write.
static bool ServerDiskFull(SftpClient::Session& s, const QString& folder, qint64 needed)
{
    if (!s.Extensions.contains("statvfs@openssh.com"))
        return false;
    try {
        const quint32 id = s.Send(Sftp::Extended, SftpWriter().String("statvfs@openssh.com").String(folder.toUtf8()));
        const SftpReply reply = s.Await(id);
        if (reply.Type != Sftp::ExtendedReply)
            return false;
        SftpReader reader(reply.Body);
        reader.U64();  // f_bsize
        const quint64 fragment = reader.U64();
        reader.U64();  // f_blocks
        reader.U64();  // f_bfree
        const quint64 available = reader.U64();
        return available * fragment < quint64(qMax<qint64>(needed, 1));
    } catch (const SftpError&) {
        return false;
    }
}

void SftpClient::Session::DropSpare(bool wait, int waitMs)
{
    if (!Spared)
        return;
    const Spare spare = std::move(*Spared);
    Spared.reset();
    if (!Open)
        return;
    try {
        const quint32 closed = Send(Sftp::Close, SftpWriter().String(spare.Handle));
        const quint32 removed = Send(Sftp::Remove, SftpWriter().String(SftpWirePath(spare.Path)));
        if (wait) {
            Await(closed, waitMs);
            Await(removed, waitMs);
        } else {
            Abandoned.insert(closed);
            Abandoned.insert(removed);
        }
    } catch (const SftpError&) {
        // A broken connection: the run's record names the folder, and the next run removes it.
    }
}

void SftpClient::Put(SourceFile& file, const QString& remotePath, TransferWatch* watch,
                     const std::function<void(const char*, qint64)>& sent, const QString& temporaryName,
                     const QString& spareName)
{
    Session& s = Live();
    const QString target = QString(remotePath).replace(PathSeparator, u'/');
    const QString failure = QStringLiteral("Couldn't upload '%1' as '%2' to SSH server %3")
                                .arg(ReadablePath(file.Path()), ReadablePath(target), s.Where);
    const qsizetype slash = target.lastIndexOf(u'/');
    const QString folder = target.left(slash + 1);
    QString temporary;
    QByteArray handle;
    if (s.Spared && s.Spared->Path.left(s.Spared->Path.lastIndexOf(u'/') + 1) == folder) {
        temporary = s.Spared->Path;
        handle = s.Spared->Handle;
        s.Spared.reset();
    } else {
        s.DropSpare(false, 0);
        temporary = temporaryName.isEmpty() ? TemporaryName(target) : folder + temporaryName;
        handle = s.OpenFile(temporary, Sftp::OpenWrite | Sftp::OpenCreate | Sftp::OpenExclusive, 0600, failure);
    }

    // Each write request is built in place: header, handle, offset, length, then the file's bytes.
    SftpWriter head;
    head.String(handle);
    const qsizetype dataAt = 9 + head.Bytes.size() + 8 + 4;
    std::deque<Request> inFlight;
    qint64 offset = 0;
    // A write the server refused: the line says so when the cause is a full disk.
    const auto expectWritten = [&](const SftpReply& reply) {
        if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::Ok)
            return;
        if (s.StatusCode(reply) == 4) {
            // The replies still to come are of no interest now; the question about the disk is next.
            for (const Request& request : inFlight)
                s.Abandoned.insert(request.Id);
            inFlight.clear();
        }
        if (s.StatusCode(reply) == 4 && ServerDiskFull(s, slash > 0 ? target.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral("."),
                                             file.Size() - offset + Chunk))
            s.Fail(failure + QStringLiteral(": the server's disk is full"));
        s.ExpectOk(reply, failure);
    };
    try {
        bool end = false;
        for (;;) {
            while (!end && inFlight.size() < Depth) {
                QByteArray packet(dataAt + Chunk, Qt::Uninitialized);
                qint64 got = 0;
                try {
                    got = file.Read(packet.data() + dataAt, Chunk);
                } catch (const FileError& error) {
                    s.Fail(failure + QStringLiteral(": ") + error.Message());
                }
                if (got == 0) {
                    end = true;
                    break;
                }
                packet.resize(dataAt + got);
                memcpy(packet.data() + 9, head.Bytes.constData(), size_t(head.Bytes.size()));
                qToBigEndian(quint64(offset), packet.data() + 9 + head.Bytes.size());
                qToBigEndian(quint32(got), packet.data() + 9 + head.Bytes.size() + 8);
                if (sent)
                    sent(packet.constData() + dataAt, got);
                inFlight.push_back({s.Send(Sftp::Write, packet), offset, got});
                offset += got;
                if (!TransferGoesOn(watch, got)) {
                    s.GiveUp(Ids(inFlight), handle, temporary, GiveUpMs);
                    throw TransferStopped();
                }
            }
            if (end)
                break;
            const SftpReply reply = s.Await(inFlight.front().Id);
            inFlight.pop_front();
            expectWritten(reply);
        }
        // The closing requests go right behind the last writes, as the server handles requests in
        // order: a small file then costs one round trip for them instead of four. The data reaches
        // the server's disk before the file takes its final name.
        if (s.Extensions.contains("fsync@openssh.com"))
            inFlight.push_back({s.Send(Sftp::Extended, SftpWriter().String("fsync@openssh.com").String(handle)), -1, 0});
        const quint32 modified =
            quint32(qBound<qint64>(0, file.ModTime() / 1000000000, 0xffffffffLL));
        inFlight.push_back(
            {s.Send(Sftp::Fsetstat, SftpWriter().String(handle).U32(Sftp::AttrTimes).U32(modified).U32(modified)), -1, 0});
        inFlight.push_back({s.Send(Sftp::Close, SftpWriter().String(handle)), -1, 0});
        handle.clear();
        while (!inFlight.empty()) {
            const SftpReply reply = s.Await(inFlight.front().Id);
            inFlight.pop_front();
            expectWritten(reply);
        }
        // Only now, with the data synced, may the file take its name.
        if (spareName.isEmpty() || !s.Extensions.contains("posix-rename@openssh.com")) {
            Rename(temporary, target);
            return;
        }
        const quint32 renamed = s.Send(Sftp::Extended, SftpWriter()
                                                           .String("posix-rename@openssh.com")
                                                           .String(SftpWirePath(temporary))
                                                           .String(SftpWirePath(target)));
        const QString sparePath = folder + spareName;
        const quint32 spare = s.Send(Sftp::Open, SftpWriter()
                                                     .String(SftpWirePath(sparePath))
                                                     .U32(Sftp::OpenWrite | Sftp::OpenCreate | Sftp::OpenExclusive)
                                                     .U32(Sftp::AttrPermissions)
                                                     .U32(0600));
        inFlight.push_back({spare, -1, 0});
        const SftpReply renameReply = s.Await(renamed);
        const SftpReply spareReply = s.Await(spare);
        inFlight.clear();
        // A spare the server would not open is no fault: the next upload opens its own.
        if (spareReply.Type == Sftp::Handle)
            s.Spared = Session::Spare{sparePath, SftpReader(spareReply.Body).String()};
        s.ExpectOk(renameReply, QStringLiteral("Couldn't rename '%1' to '%2' on SSH server %3")
                                    .arg(ReadablePath(temporary), ReadablePath(target), s.Where));
    } catch (const SftpError&) {
        s.GiveUp(Ids(inFlight), handle, temporary, GiveUpMs);
        throw;
    }
}

// The download of remotePath with many reads in flight; put sees each piece with its offset, in the
// order the replies come (a short read's rest is asked for again, so it may come later).
static qint64 Download(SftpClient::Session& s, const QString& remotePath, TransferWatch* watch, const QString& failure,
                       const std::function<void(qint64 offset, const QByteArray& data)>& put)
{
    const QByteArray handle = s.OpenFile(remotePath, Sftp::OpenRead, 0, failure);

    std::deque<Request> inFlight;
    qint64 next = 0;
    qint64 written = 0;
    bool end = false;
    try {
        for (;;) {
            while (!end && inFlight.size() < Depth) {
                SftpWriter body;
                body.String(handle).U64(quint64(next)).U32(quint32(Chunk));
                inFlight.push_back({s.Send(Sftp::Read, body), next, Chunk});
                next += Chunk;
            }
            if (inFlight.empty())
                break;
            const Request request = inFlight.front();
            inFlight.pop_front();
            const SftpReply reply = s.Await(request.Id);
            if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::Eof) {
                end = true;
                continue;
            }
            if (reply.Type != Sftp::Data)
                s.Fail(failure + QStringLiteral(": ") + s.StatusText(reply));
            SftpReader reader(reply.Body);
            const QByteArray data = reader.String();
            if (data.size() > request.Size)
                s.Break(failure + QStringLiteral(": the server sent more than was asked for"));
            put(request.Offset, data);
            written = qMax(written, request.Offset + data.size());
            // A short read that is not the end: the rest of that piece is asked for again.
            if (data.size() < request.Size && !end && !data.isEmpty()) {
                SftpWriter body;
                const qint64 from = request.Offset + data.size();
                body.String(handle).U64(quint64(from)).U32(quint32(request.Size - data.size()));
                inFlight.push_back({s.Send(Sftp::Read, body), from, request.Size - data.size()});
            }
            if (!TransferGoesOn(watch, data.size()))
                throw TransferStopped();
        }
    } catch (...) {
        // A failure, a stop or a sink that gave up: the connection stays usable for the next call.
        s.GiveUp(Ids(inFlight), handle, QString(), GiveUpMs);
        throw;
    }
    s.CloseHandle(handle, failure);
    return written;
}

qint64 SftpClient::Get(const QString& remotePath, int fd, TransferWatch* watch)
{
    Session& s = Live();
    const QString failure =
        QStringLiteral("Couldn't download '%1' from SSH server %2").arg(ReadablePath(remotePath), s.Where);
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        s.Fail(failure + QStringLiteral(": ") + out.errorString());
    return Download(s, remotePath, watch, failure, [&](qint64 offset, const QByteArray& data) {
        if (!out.seek(offset) || out.write(data) != data.size())
            s.Fail(failure + QStringLiteral(": ") + out.errorString());
    });
}

qint64 SftpClient::Get(const QString& remotePath, const std::function<void(const char*, qint64)>& sink,
                       TransferWatch* watch)
{
    Session& s = Live();
    const QString failure =
        QStringLiteral("Couldn't download '%1' from SSH server %2").arg(ReadablePath(remotePath), s.Where);
    // Pieces that came before the bytes ahead of them wait here (at most the reads in flight).
    std::map<qint64, QByteArray> waiting;
    qint64 delivered = 0;
    const qint64 read = Download(s, remotePath, watch, failure, [&](qint64 offset, const QByteArray& data) {
        if (data.isEmpty())
            return;
        waiting.emplace(offset, data);
        while (!waiting.empty() && waiting.begin()->first == delivered) {
            const QByteArray piece = std::move(waiting.begin()->second);
            waiting.erase(waiting.begin());
            sink(piece.constData(), piece.size());
            delivered += piece.size();
        }
    });
    if (!waiting.empty())
        s.Fail(failure + QStringLiteral(": the server left a gap in the file"));
    return read;
}
