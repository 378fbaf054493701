#include "targets/SftpTarget.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "sets/FRSetDataUnit.h"
#include "targets/StorePath.h"

#include <QDir>

namespace {

PeerProof ProofOf(const SftpHostKey& key, const QString& pinnedBefore)
{
    PeerProof proof;
    proof.Kind = QStringLiteral("host key");
    proof.Host = key.Host;
    proof.Type = key.Type;
    proof.Fingerprint = key.Fingerprint;
    proof.PinnedBefore = pinnedBefore;
    return proof;
}

TargetEntry EntryOf(const QString& path, const SftpListEntry& entry)
{
    TargetEntry item;
    item.Path = path;
    item.Folder = entry.Folder;
    item.Size = entry.Folder ? -1 : entry.Size;
    if (entry.Modified.isValid())
        item.Modified = FileTimeNs(entry.Modified.toSecsSinceEpoch()) * 1000000000;
    return item;
}

}  // namespace

SftpTarget::SftpTarget(const SetData& set) : Where(SplitSftpAddress(set.TargetPath))
{
    if (Where) {
        Client.Host = Where->Host;
        Client.Port = Where->Port;
        Client.User = Where->User;
    }
    // "~/" in the set's key file is the user's home, as ssh's own -i takes it.
    QString key = set.SftpKey.trimmed();
    if (key.startsWith(QStringLiteral("~/")))
        key = QDir::homePath() + key.mid(1);
    Client.KeyFile = key;
    Client.PinnedHostKey = set.SftpHostKey;
    PinnedAtStart = set.SftpHostKey;
}

SftpTarget::~SftpTarget()
{
    Close();
}

QString SftpTarget::Shown() const
{
    if (!Where)
        return QStringLiteral("the SSH server");
    const QString host = Where->Host.contains(u':') ? u'[' + Where->Host + u']' : Where->Host;
    return QStringLiteral("SSH server %1:%2").arg(host).arg(Where->Port);
}

void SftpTarget::Open()
{
    Proof.reset();
    MadeFolders.clear();
    if (!Where)
        throw TargetError(QStringLiteral("The SSH target is not of the form sftp://user@host:port/folder "
                                         "(a password never belongs in it)"),
                          TargetFault::Unreachable);
    // Only the window asks; without a question a host key nobody has pinned is refused, and no
    // password or passphrase is tried.
    if (Question) {
        Client.TrustQuestion = [this](const SftpHostKey& key) {
            Proof = ProofOf(key, QString());
            return Question(*Proof);
        };
    } else {
        Client.TrustQuestion = {};
    }
    AskedSecret = false;
    if (SecretQuestion) {
        Client.SecretQuestion = [this](const QString& prompt) {
            AskedSecret = true;
            return SecretQuestion(prompt);
        };
    } else {
        Client.SecretQuestion = {};
    }
    try {
        Client.Connect();
    } catch (const SftpHostKeyRefused& refused) {
        Proof = ProofOf(refused.Key, refused.Changed ? refused.KnownFingerprint : QString());
        throw TargetError(refused.Message(), TargetFault::PeerRefused);
    } catch (const SftpLoginRefused& refused) {
        throw TargetError(refused.Message(), TargetFault::LoginRefused);
    } catch (const SftpError& error) {
        throw TargetError(error.Message(), TargetFault::Unreachable);
    }
    // The key the server showed, trusted by known_hosts, the pin or the user: the window may show it.
    if (const std::optional<SftpHostKey> key = Client.ServerKey())
        Proof = ProofOf(*key, QString());
    // The base is named absolutely, so the record of a killed job's uploads still finds them when
    // the login folder is not where the next job starts.
    Base = Where->RemotePath;
    if (!Base.startsWith(u'/')) {
        try {
            const QString home = Client.HomeFolder();
            if (home.startsWith(u'/'))
                Base = Joined(home, Base);
        } catch (const SftpError& error) {
            if (!Client.Connected())
                Raise(error);
            // A server that does not name it: paths stay relative to the login folder.
        }
    }
}

void SftpTarget::Close()
{
    Client.Disconnect();
}

void SftpTarget::PinTo(SetData& set) const
{
    if (Client.PinnedHostKey != PinnedAtStart)
        set.SftpHostKey = Client.PinnedHostKey;
}

void SftpTarget::Raise(const SftpError& error) const
{
    throw TargetError(error.Message(), Client.Connected() ? TargetFault::Refused : TargetFault::Unreachable);
}

QString SftpTarget::Remote(const QString& path) const
{
    return Joined(Base, path);
}

void SftpTarget::MakeRemoteFolders(const QString& remote)
{
    if (remote.isEmpty() || remote == QStringLiteral("/") || MadeFolders.contains(remote))
        return;
    // Only the folders below the deepest one known to be there are asked about.
    QString known = FolderOf(remote);
    while (!known.isEmpty() && known != QStringLiteral("/") && !MadeFolders.contains(known))
        known = FolderOf(known);
    try {
        Client.MakeFolders(remote, MadeFolders.contains(known) ? known : QString());
    } catch (const SftpError& error) {
        Raise(error);
    }
    // The folders above it are there too.
    for (QString folder = remote; !folder.isEmpty() && folder != QStringLiteral("/"); folder = FolderOf(folder))
        MadeFolders.insert(folder);
}

void SftpTarget::MakeFolders(const QString& folder)
{
    MakeRemoteFolders(Remote(folder));
}

template <typename Send>
void SftpTarget::PutVia(const QString& path, Send&& send)
{
    const QString remote = Remote(path);
    const QString folder = FolderOf(remote);
    MakeRemoteFolders(folder);
    // The temporary name carries the job's mark, and the record names its folder, so the next job
    // removes what a death of this one leaves; without a record the client picks its own name.
    QString temporary;
    if (Record) {
        try {
            Record->WillUploadIn(ToNativeSeparators(folder.isEmpty() ? QStringLiteral(".") : folder));
        } catch (const FileError& error) {
            throw TargetError(error.Message(), TargetFault::Refused);
        }
        temporary = Record->UploadName();
    }
    try {
        send(remote, temporary);
    } catch (const SftpError& error) {
        Raise(error);
    }
}

void SftpTarget::Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent)
{
    PutVia(path, [&](const QString& remote, const QString& temporary) {
        // The next upload's temporary opens alongside this one's rename, under the job's mark too.
        Client.Put(file, remote, watch, sent, temporary, Record ? Record->UploadName() : QString());
    });
}

void SftpTarget::PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                         const TargetBytes& sent)
{
    std::unique_ptr<SourceFile> file;
    try {
        file = std::make_unique<SourceFile>(localPath);
    } catch (const FileError& error) {
        throw TargetError(error.Message(), TargetFault::Refused);
    }
    Put(*file, path, watch, sent);
    file.reset();
    if (removeSource) {
        try {
            RemoveFile(localPath);
        } catch (const FileError& error) {
            throw TargetError(error.Message(), TargetFault::Refused);
        }
    }
}

void SftpTarget::Read(const QString& path, const TargetBytes& sink, TransferWatch* watch)
{
    try {
        Client.Get(Remote(path), sink, watch);
    } catch (const SftpError& error) {
        if (Client.Connected()) {
            bool gone = false;
            try {
                gone = !Client.Stat(Remote(path));
            } catch (const SftpError&) {
            }
            if (gone)
                throw TargetError(error.Message(), TargetFault::Missing);
        }
        Raise(error);
    }
}

void SftpTarget::ListBelow(const QString& remote, const QString& below, bool recursive, std::vector<TargetEntry>& into)
{
    QList<SftpListEntry> entries;
    try {
        entries = Client.List(remote);
    } catch (const SftpError& error) {
        if (below.isEmpty() || !Client.Connected())
            Raise(error);
        into.back().Problem = error.Message();
        return;
    }
    for (const SftpListEntry& entry : entries) {
        // Links are no part of a backup (a run never makes one), and not following them keeps a
        // listing inside the target and free of loops.
        if (entry.Link)
            continue;
        const QString path = Joined(below, entry.Name);  // a copy: the list grows below it
        into.push_back(EntryOf(path, entry));
        if (entry.Folder && recursive)
            ListBelow(Joined(remote, entry.Name), path, true, into);
    }
}

std::vector<TargetEntry> SftpTarget::List(const QString& folder, bool recursive)
{
    const QString remote = Remote(folder);
    try {
        const std::optional<SftpListEntry> there = Client.Stat(remote.isEmpty() ? QStringLiteral(".") : remote);
        if (!there || !there->Folder)
            return {};
    } catch (const SftpError& error) {
        Raise(error);
    }
    std::vector<TargetEntry> found;
    ListBelow(remote, QString(), recursive, found);
    if (!folder.isEmpty())
        for (TargetEntry& entry : found)
            entry.Path = Joined(folder, entry.Path);
    return found;
}

std::optional<TargetEntry> SftpTarget::Stat(const QString& path)
{
    std::optional<SftpListEntry> there;
    try {
        there = Client.Stat(Remote(path));
    } catch (const SftpError& error) {
        Raise(error);
    }
    if (!there || there->Link)
        return std::nullopt;
    return EntryOf(path, *there);
}

void SftpTarget::Remove(const QString& path)
{
    const std::optional<TargetEntry> there = Stat(path);
    if (!there)
        throw TargetError(QStringLiteral("Couldn't remove '%1' on %2: it is not there").arg(ReadablePath(path), Shown()),
                          TargetFault::Missing);
    try {
        if (there->Folder) {
            Client.RemoveFolder(Remote(path));
            MadeFolders.remove(Remote(path));
        } else {
            Client.Remove(Remote(path));
        }
    } catch (const SftpError& error) {
        Raise(error);
    }
}

int SftpTarget::RemoveLeftovers(const QString& folder, const QByteArray& tag)
{
    const QString prefix = QStringLiteral(".ferrilo-") + QString::fromLatin1(tag) + u'-';
    const QString remote = QString(folder).replace(PathSeparator, u'/');
    int removed = 0;
    try {
        const std::optional<SftpListEntry> there = Client.Stat(remote);
        if (!there || !there->Folder)
            return 0;
        for (const SftpListEntry& entry : Client.List(remote)) {
            if (entry.Folder || entry.Link || !entry.Name.startsWith(prefix) || !entry.Name.endsWith(QStringLiteral(".tmp")))
                continue;
            Client.Remove(Joined(remote, entry.Name));
            ++removed;
        }
    } catch (const SftpError& error) {
        Raise(error);
    }
    return removed;
}

