#include "targets/FtpTarget.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "sets/FRSetDataUnit.h"
#include "targets/StorePath.h"

#include <QCoreApplication>

namespace {

// How deep a folder tree on a server is read at most.
constexpr int MostDepth = 256;

// What a folder's listing shows, to tell a folder that repeats one above it.
QByteArray ListingSignature(const QList<FtpListEntry>& entries)
{
    QByteArray all;
    for (const FtpListEntry& entry : entries)
        all += PathBytes(entry.Name) + '\0' + (entry.Folder ? 'd' : 'f') + QByteArray::number(entry.Size) + '\0';
    return all;
}

// True when the last folder of a path closes a loop: the names of its last k levels repeat the k
// before them, and the listing k levels up was the same. listings holds one listing per level
// from the top (which has no name) down, so one more than names.
bool Repeats(const QStringList& names, const std::vector<QByteArray>& listings)
{
    const qsizetype n = names.size();
    for (qsizetype k = 1; 2 * k <= n; ++k) {
        bool same = listings[std::size_t(n)] == listings[std::size_t(n - k)];
        for (qsizetype i = 0; same && i < k; ++i)
            same = names[n - 1 - i] == names[n - 1 - k - i];
        if (same)
            return true;
    }
    return false;
}

PeerProof ProofOf(const FtpCertificate& certificate)
{
    PeerProof proof;
    proof.Kind = QStringLiteral("certificate");
    proof.Host = certificate.Host;
    proof.Type = certificate.Subject;
    proof.Fingerprint = certificate.Fingerprint;
    proof.PinnedBefore = certificate.PinnedBefore;
    proof.Issuer = certificate.Issuer;
    proof.ValidFrom = certificate.ValidFrom;
    proof.ValidUntil = certificate.ValidUntil;
    proof.Problem = certificate.Problem;
    return proof;
}

}  // namespace

FtpTarget::FtpTarget(const SetData& set) : Where(SplitFtpAddress(set.TargetPath))
{
    Client.Host = Where.Host;
    Client.Port = Where.Port;
    Client.User = Where.User;
    Client.Password = Where.Password;
    Client.UseTls = set.FtpTls != 0;
    Client.PinnedFingerprint = set.FtpCert;
    PinnedAtStart = set.FtpCert;
}

FtpTarget::~FtpTarget()
{
    try {
        Close();
    } catch (const TargetError&) {
    }
}

QString FtpTarget::Shown() const
{
    return QStringLiteral("the FTP server");
}

void FtpTarget::Open()
{
    Proof.reset();
    // Only the window asks; without a question a certificate nobody has pinned is refused.
    if (Question) {
        Client.TrustQuestion = [this](const FtpCertificate& certificate) {
            Proof = ProofOf(certificate);
            return Question(*Proof);
        };
    } else {
        Client.TrustQuestion = {};
    }
    try {
        Client.Connect();
    } catch (const FtpTlsRefused&) {
        throw TargetError(QStringLiteral("Couldn't connect to FTP server: the server does not offer TLS"),
                          TargetFault::PeerRefused);
    } catch (const FtpCertificateRefused& refused) {
        Proof = ProofOf(refused.Certificate);
        throw TargetError(refused.Changed
                              ? QStringLiteral("The FTP server's certificate is not the one pinned in the set; its "
                                               "SHA-256 fingerprint is %1").arg(refused.Certificate.Fingerprint)
                              : QStringLiteral("The FTP server's certificate is not trusted; its SHA-256 fingerprint "
                                               "is %1").arg(refused.Certificate.Fingerprint),
                          TargetFault::PeerRefused);
    } catch (const FtpError& error) {
        // The client's text names the server and says why; its own opening is ours already.
        QString why = error.Message();
        const QString opening = QStringLiteral("Couldn't connect to FTP server ");
        if (why.startsWith(opening) && why.indexOf(QStringLiteral(": "), opening.size()) >= 0)
            why = why.mid(why.indexOf(QStringLiteral(": "), opening.size()) + 2);
        throw TargetError(QStringLiteral("Couldn't connect to FTP server: ") + why, TargetFault::Unreachable);
    }
    // The remote path lies below the folder the login starts in: many servers start a user in a
    // home folder rather than at the root. A server that does not name it is taken as the root.
    QString login;
    try {
        login = Client.CurrentDir();
    } catch (const FtpError&) {
    }
    while (login.endsWith(u'/'))
        login.chop(1);
    if (!login.startsWith(u'/'))
        login.clear();
    Login = login;
    Base = login;
    for (const QString& folder : Where.RemotePath.split(PathSeparator, Qt::SkipEmptyParts))
        Base += u'/' + folder;
    if (Base.isEmpty())
        Base = QStringLiteral("/");
    CurrentFolder.clear();
}

void FtpTarget::Close()
{
    CurrentFolder.clear();
    if (!Client.Connected())
        return;
    try {
        Client.Quit();
    } catch (const FtpError&) {
        throw TargetError(QStringLiteral("Error closing connection to FTP server"), TargetFault::Unreachable);
    }
}

QString FtpTarget::ShownPath(const QString& path) const
{
    return ToNativeSeparators(Remote(path));
}

void FtpTarget::PinTo(SetData& set) const
{
    if (Client.PinnedFingerprint != PinnedAtStart)
        set.FtpCert = Client.PinnedFingerprint;
}

TargetFault FtpTarget::FaultOf(const FtpError&) const
{
    return Client.Connected() ? TargetFault::Refused : TargetFault::Unreachable;
}

QString FtpTarget::Remote(const QString& path) const
{
    return Joined(Base, path);
}

QString FtpTarget::EnterFolderOf(const QString& path, bool make)
{
    const QString folder = FolderOf(path);
    const QString remote = Remote(folder);
    if (CurrentFolder == remote && Client.Connected())
        return NameOf(path);
    CurrentFolder.clear();
    if (!make) {
        try {
            Client.ChangeDir(remote);
        } catch (const FtpError& error) {
            throw TargetError(error.Message(), Client.Connected() ? TargetFault::Missing : TargetFault::Unreachable);
        }
        CurrentFolder = remote;
        return NameOf(path);
    }
    // A file whose folder cannot be reached is stored nowhere else: in whatever folder is current
    // it could replace another file's backup. So every put starts again from the base folder.
    try {
        Client.ChangeDir(Base);
    } catch (const FtpError& error) {
        throw TargetError(QStringLiteral("Couldn't change to FTP base directory"), FaultOf(error),
                          {QStringLiteral("FTP file transfer error")});
    }
    EnterOrMake(folder.split(u'/', Qt::SkipEmptyParts));
    CurrentFolder = remote;
    return NameOf(path);
}

void FtpTarget::EnterOrMake(const QStringList& names)
{
    // Empty names (a doubled or trailing separator) name no folder and are left out by the caller.
    for (const QString& name : names) {
        try {
            Client.ChangeDir(name);
            continue;
        } catch (const FtpError&) {
            // Not there yet: made below.
        }
        try {
            Client.MakeDir(name);
            Client.ChangeDir(name);
        } catch (const FtpError& error) {
            throw TargetError(QStringLiteral("Couldn't make directory on FTP server"), FaultOf(error));
        }
    }
}

void FtpTarget::MakeFolders(const QString& folder)
{
    if (!Client.Connected())
        return;
    // The base is made below the login folder, folder by folder.
    if (folder.isEmpty()) {
        CurrentFolder.clear();
        try {
            if (!Login.isEmpty())
                Client.ChangeDir(Login);
        } catch (const FtpError&) {
        }
        EnterOrMake(Where.RemotePath.split(PathSeparator, Qt::SkipEmptyParts));
        return;
    }
    EnterFolderOf(folder + QStringLiteral("/x"), true);
}

template <typename Send>
void FtpTarget::PutVia(const QString& path, Send&& send)
{
    const QString name = EnterFolderOf(path, true);
    const QString folder = CurrentFolder;
    // The old file stays whole until the new one is complete beside it, under a hidden name that
    // carries the job's mark; the record names its folder, for a death of this job.
    QString temporary;
    if (Record) {
        try {
            Record->WillUploadIn(ToNativeSeparators(folder));
        } catch (const FileError& error) {
            throw TargetError(error.Message(), TargetFault::Refused);
        }
        temporary = Record->UploadName();
    } else {
        temporary = QStringLiteral(".ferrilo-%1-u%2.tmp").arg(QCoreApplication::applicationPid()).arg(Uploads++);
    }
    const auto removeTemporary = [&] {
        if (!Client.Connected())
            return;
        try {
            Client.Delete(temporary);
        } catch (const FtpError&) {
        }
    };
    try {
        send(temporary);
    } catch (const TransferStopped&) {
        removeTemporary();
        throw;
    } catch (const FtpError& error) {
        removeTemporary();
        throw TargetError(QStringLiteral("FTP file transfer error"), FaultOf(error));
    }
    try {
        Client.Rename(temporary, name);
        return;
    } catch (const FtpError&) {
    }
    // Some servers will not rename onto an existing file: the old one goes first.
    try {
        Client.Delete(name);
    } catch (const FtpError& error) {
        removeTemporary();
        throw TargetError(QStringLiteral("FTP file transfer error"), FaultOf(error));
    }
    try {
        Client.Rename(temporary, name);
    } catch (const FtpError& error) {
        // The old file is gone and the new one is whole under its temporary name: it stays.
        throw TargetError(QStringLiteral("FTP file transfer error"), FaultOf(error),
                          {QStringLiteral("The upload stays on the FTP server as %1")
                               .arg(ReadablePath(ToNativeSeparators(Joined(folder, temporary))))});
    }
}

void FtpTarget::Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent)
{
    PutVia(path, [&](const QString& temporary) { Client.Put(file, temporary, watch, sent); });
}

void FtpTarget::PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                        const TargetBytes& sent)
{
    PutVia(path, [&](const QString& temporary) { Client.Put(localPath, temporary, watch, sent); });
    if (removeSource) {
        try {
            RemoveFile(localPath);
        } catch (const FileError& error) {
            throw TargetError(error.Message(), TargetFault::Refused);
        }
    }
}

void FtpTarget::Read(const QString& path, const TargetBytes& sink, TransferWatch* watch)
{
    const QString name = EnterFolderOf(path, false);
    try {
        Client.GetInto(name, sink, watch);
    } catch (const FtpError& error) {
        throw TargetError(error.Message(), FaultOf(error));
    }
}

void FtpTarget::Fetch(const QString& path, const QString& localPath, TransferWatch* watch)
{
    const QString name = EnterFolderOf(path, false);
    try {
        Client.Get(name, localPath, watch);
    } catch (const FtpError& error) {
        throw TargetError(error.Message(), FaultOf(error));
    }
}

void FtpTarget::ListBelow(const QString& remote, const QString& below, bool recursive,
                          std::vector<QByteArray>& above, std::vector<TargetEntry>& into)
{
    QList<FtpListEntry> entries;
    try {
        entries = Client.List(remote);
    } catch (const FtpError& error) {
        if (below.isEmpty() || !Client.Connected())
            throw TargetError(error.Message(), Client.Connected() ? TargetFault::Missing : TargetFault::Unreachable);
        into.back().Problem = error.Message();
        return;
    }
    above.push_back(ListingSignature(entries));
    const struct Pop {
        std::vector<QByteArray>& Above;
        ~Pop() { Above.pop_back(); }
    } pop{above};
    if (!below.isEmpty() && Repeats(below.split(u'/'), above)) {
        into.back().Problem = QStringLiteral("repeats the folder above it (a loop?): not read further");
        return;
    }
    if (above.size() > std::size_t(MostDepth)) {
        into.back().Problem = QStringLiteral("more than %1 folders deep: not read further").arg(MostDepth);
        return;
    }
    for (const FtpListEntry& entry : entries) {
        TargetEntry item;
        item.Path = Joined(below, entry.Name);
        item.Folder = entry.Folder;
        item.Size = entry.Folder ? -1 : entry.Size;
        if (entry.Modified.isValid())
            item.Modified = FileTimeNs(entry.Modified.toMSecsSinceEpoch()) * 1000000;
        into.push_back(item);
        if (entry.Folder && recursive)
            ListBelow(Joined(remote, entry.Name), item.Path, true, above, into);
    }
}

std::vector<TargetEntry> FtpTarget::List(const QString& folder, bool recursive)
{
    std::vector<TargetEntry> found;
    std::vector<QByteArray> above;
    // A listing with a path leaves the current folder alone.
    try {
        ListBelow(Remote(folder), QString(), recursive, above, found);
    } catch (const TargetError& error) {
        if (error.Fault == TargetFault::Missing)
            return {};
        throw;
    }
    if (!folder.isEmpty())
        for (TargetEntry& entry : found)
            entry.Path = Joined(folder, entry.Path);
    return found;
}

std::optional<TargetEntry> FtpTarget::Stat(const QString& path)
{
    if (path.isEmpty()) {
        TargetEntry base;
        base.Folder = true;
        return base;
    }
    // SIZE answers for a file at once; a folder, or a server without SIZE, is looked up in its listing.
    try {
        const QString name = EnterFolderOf(path, false);
        TargetEntry file;
        file.Path = path;
        file.Size = Client.Size(name);
        return file;
    } catch (const TargetError& error) {
        if (error.Fault == TargetFault::Missing)
            return std::nullopt;  // its folder is not there
        throw;
    } catch (const FtpError& error) {
        if (!Client.Connected())
            throw TargetError(error.Message(), TargetFault::Unreachable);
    }
    for (const TargetEntry& entry : List(FolderOf(path), false)) {
        if (entry.Path == path)
            return entry;
    }
    return std::nullopt;
}

void FtpTarget::Remove(const QString& path)
{
    const std::optional<TargetEntry> entry = Stat(path);
    if (!entry)
        return;
    const QString name = EnterFolderOf(path, false);
    try {
        if (entry->Folder)
            Client.RemoveDir(name);
        else
            Client.Delete(name);
    } catch (const FtpError& error) {
        throw TargetError(error.Message(), FaultOf(error));
    }
}

std::optional<TargetHash> FtpTarget::Hash(const QString& path)
{
    try {
        const QString name = EnterFolderOf(path, false);
        const std::optional<FtpHash> hash = Client.Hash(name);
        if (!hash)
            return std::nullopt;
        return TargetHash{hash->Algorithm, hash->Hex};
    } catch (const FtpError& error) {
        throw TargetError(error.Message(), FaultOf(error));
    }
}

QString FtpTarget::HashAlgorithm()
{
    try {
        return Client.HashAlgorithm();
    } catch (const FtpError&) {
        // No feature list: no checksums.
        return QString();
    }
}

int FtpTarget::RemoveLeftovers(const QString& folder, const QByteArray& tag)
{
    const QString prefix = QStringLiteral(".ferrilo-") + QString::fromLatin1(tag) + u'-';
    int removed = 0;
    try {
        CurrentFolder.clear();
        Client.ChangeDir(folder);
        for (const FtpListEntry& entry : Client.List()) {
            if (entry.Folder || !entry.Name.startsWith(prefix) || !entry.Name.endsWith(QStringLiteral(".tmp")))
                continue;
            Client.Delete(entry.Name);
            ++removed;
        }
    } catch (const FtpError& error) {
        throw TargetError(error.Message(), FaultOf(error));
    }
    return removed;
}
