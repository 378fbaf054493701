// Folders and names on the server: the login folder, listings, status, folder chains, renames,
// removals and times.
#include "sftp/SftpSession.h"

#include "platform/PathBytes.h"
#include "platform/PathText.h"

// The type is one number within TypeBits, not a set of flags, so it is masked and compared whole.
// A socket's 0140000 contains FolderBit, yet 0140755 & TypeBits gives 0140000, which is not equal
// to FolderBit.
static constexpr quint32 FolderBit = 0040000;
static constexpr quint32 LinkBit = 0120000;
static constexpr quint32 TypeBits = 0170000;

// When the server left out the permissions, Folder and Link both stay false, so such an entry
// looks like a plain file.
static SftpListEntry Entry(const QByteArray& name, const SftpAttributes& attributes)
{
    SftpListEntry entry;
    entry.Name = PathFromBytes(name);
    entry.Folder = attributes.HasPermissions && (attributes.Permissions & TypeBits) == FolderBit;
    entry.Link = attributes.HasPermissions && (attributes.Permissions & TypeBits) == LinkBit;
    entry.Size = attributes.Size;
    // A negative value means that the reply carried no times, and entry.Modified then keeps its
    // default. 0 is a real time, the start of 1970.
    if (attributes.Modified >= 0)
        entry.Modified = QDateTime::fromSecsSinceEpoch(attributes.Modified, Qt::UTC);
    return entry;
}

// Realpath of "." makes the server resolve the folder the session starts in. The reply holds a
// count and then names, of which the first is taken.
QString SftpClient::HomeFolder()
{
    Session& s = Live();
    const SftpReply reply = s.Call(Sftp::Realpath, SftpWriter().String("."));
    if (reply.Type != Sftp::Name)
        s.Fail(QStringLiteral("SSH server %1 did not name the login folder: %2").arg(s.Where, s.StatusText(reply)));
    SftpReader reader(reply.Body);
    if (reader.U32() < 1)
        s.Fail(QStringLiteral("SSH server %1 did not name the login folder").arg(s.Where));
    return PathFromBytes(reader.String());
}

// Lstat describes a link itself, not what it points to. Only NoSuchFile gives an empty result: a
// refusal such as "Permission denied" raises, so a caller can't mistake it for a free name.
std::optional<SftpListEntry> SftpClient::Stat(const QString& path)
{
    Session& s = Live();
    const SftpReply reply = s.Call(Sftp::Lstat, SftpWriter().String(SftpWirePath(path)));
    if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::NoSuchFile)
        return std::nullopt;
    if (reply.Type != Sftp::Attrs)
        s.Fail(QStringLiteral("Couldn't read the status of '%1' on SSH server %2: %3")
                   .arg(ReadablePath(path), s.Where, s.StatusText(reply)));
    SftpReader reader(reply.Body);
    // The part behind the last '/' becomes the entry's name: "a/b/c" gives "c", and a path without
    // a '/' is taken whole.
    const QString name = path.section(u'/', -1);
    return Entry(PathBytes(name), ReadAttributes(reader));
}

QList<SftpListEntry> SftpClient::List(const QString& path)
{
    Session& s = Live();
    const QString failure = QStringLiteral("Couldn't list '%1' on SSH server %2").arg(ReadablePath(path), s.Where);
    const QByteArray handle =
        s.ExpectHandle(s.Call(Sftp::Opendir, SftpWriter().String(SftpWirePath(path.isEmpty() ? QStringLiteral(".") : path))),
                       failure);
    QList<SftpListEntry> entries;
    try {
        // One Readdir returns one batch and the server keeps the position in the handle, so the
        // same request is repeated until it answers Eof.
        for (;;) {
            const SftpReply reply = s.Call(Sftp::Readdir, SftpWriter().String(handle));
            if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::Eof)
                break;
            if (reply.Type != Sftp::Name)
                s.Fail(failure + QStringLiteral(": ") + s.StatusText(reply));
            SftpReader reader(reply.Body);
            const quint32 count = reader.U32();
            for (quint32 i = 0; i < count; ++i) {
                const QByteArray name = reader.String();
                reader.String();  // the long form, as ls -l shows it
                const SftpAttributes attributes = ReadAttributes(reader);
                // The two dot entries are skipped only after their attributes were read, as the
                // reader must stand at the next name.
                if (name != "." && name != "..")
                    entries << Entry(name, attributes);
            }
        }
    } catch (const SftpError&) {
        // The handle would otherwise stay open on the server. No request is in flight here, as
        // each Call has waited for its reply.
        s.GiveUp({}, handle, QString(), TimeoutMs);
        throw;
    }
    // This stands outside the try block, so a close that fails is not followed by a second one for
    // the same handle.
    s.CloseHandle(handle, failure);
    return entries;
}

// Walks the path from the top and makes what is missing. The folders up to existing are taken as
// there without asking: for "/srv/a/b" with existing "/srv/a", only "/srv/a/b" is looked up.
// existing is compared with '/' between its folders, and an empty one skips nothing.
void SftpClient::MakeFolders(const QString& path, const QString& existing)
{
    Session& s = Live();
    const QString wire = QString(path).replace(PathSeparator, u'/');
    const QStringList parts = wire.split(u'/', Qt::SkipEmptyParts);
    // The split drops the leading '/', so it is put back here; without it an absolute path would
    // become relative to the login folder.
    QString done = wire.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        done += (done.isEmpty() || done.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
        if (part == QStringLiteral(".") || done == existing || existing.startsWith(done + u'/'))
            continue;
        std::optional<SftpListEntry> there = Stat(done);
        if (!there) {
            const SftpReply reply = s.Call(
                Sftp::Mkdir, SftpWriter().String(SftpWirePath(done)).U32(Sftp::AttrPermissions).U32(0700));
            if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::Ok)
                continue;
            // Another process may have made it in the meantime.
            there = Stat(done);
            if (!there)
                s.Fail(QStringLiteral("Couldn't make folder '%1' on SSH server %2: %3")
                           .arg(ReadablePath(done), s.Where, s.StatusText(reply)));
        }
        // Stat follows the link where Lstat did not. A link to a file, or to nothing, falls
        // through to the error below, as its own type is not a folder.
        if (there->Link) {
            // A link to a folder is as good as the folder, as for mkdir -p.
            const SftpReply reply = s.Call(Sftp::Stat, SftpWriter().String(SftpWirePath(done)));
            SftpReader reader(reply.Body);
            if (reply.Type == Sftp::Attrs && Entry({}, ReadAttributes(reader)).Folder)
                continue;
        }
        if (!there->Folder)
            s.Fail(QStringLiteral("Couldn't make folder '%1' on SSH server %2: a file of that name is there")
                       .arg(ReadablePath(done), s.Where));
    }
}

void SftpClient::SetModified(const QString& path, const QDateTime& time)
{
    Session& s = Live();
    // The protocol has 32 unsigned bits for a time, so one before 1970 becomes 0 and one too late
    // becomes the largest value. AttrTimes covers access and modification time as a pair, which is
    // why the same seconds are sent twice.
    const quint32 seconds = quint32(qBound<qint64>(0, time.toSecsSinceEpoch(), 0xffffffffLL));
    s.ExpectOk(s.Call(Sftp::Setstat,
                      SftpWriter().String(SftpWirePath(path)).U32(Sftp::AttrTimes).U32(seconds).U32(seconds)),
               QStringLiteral("Couldn't set the time of '%1' on SSH server %2").arg(ReadablePath(path), s.Where));
}

void SftpClient::Rename(const QString& from, const QString& to)
{
    Session& s = Live();
    const QString failure = QStringLiteral("Couldn't rename '%1' to '%2' on SSH server %3")
                                .arg(ReadablePath(from), ReadablePath(to), s.Where);
    const QByteArray wireFrom = SftpWirePath(from);
    const QByteArray wireTo = SftpWirePath(to);
    // With this extension the server replaces an existing target in one step, so nothing has to be
    // removed first.
    if (s.Extensions.contains("posix-rename@openssh.com")) {
        s.ExpectOk(s.Call(Sftp::Extended, SftpWriter().String("posix-rename@openssh.com").String(wireFrom).String(wireTo)),
                   failure);
        return;
    }
    // Plain SFTP renames refuse an existing target: it goes first.
    const SftpReply reply = s.Call(Sftp::Rename, SftpWriter().String(wireFrom).String(wireTo));
    if (reply.Type == Sftp::Status && s.StatusCode(reply) == Sftp::Ok)
        return;
    // With no target in the way the refusal had another cause, so the text of the first reply is
    // reported.
    if (!Stat(to))
        s.Fail(failure + QStringLiteral(": ") + s.StatusText(reply));
    Remove(to);
    s.ExpectOk(s.Call(Sftp::Rename, SftpWriter().String(wireFrom).String(wireTo)), failure);
}

void SftpClient::Remove(const QString& path)
{
    Session& s = Live();
    s.ExpectOk(s.Call(Sftp::Remove, SftpWriter().String(SftpWirePath(path))),
               QStringLiteral("Couldn't delete '%1' on SSH server %2").arg(ReadablePath(path), s.Where));
}

// Rmdir takes only an empty folder, so the caller has to remove the contents first.
void SftpClient::RemoveFolder(const QString& path)
{
    Session& s = Live();
    s.ExpectOk(s.Call(Sftp::Rmdir, SftpWriter().String(SftpWirePath(path))),
               QStringLiteral("Couldn't delete folder '%1' on SSH server %2").arg(ReadablePath(path), s.Where));
}
