#include "restore/FtpBackups.h"

#include "ftp/FtpAddress.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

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

FileTimeNs TimeOf(const QDateTime& modified)
{
    return modified.isValid() ? FileTimeNs(modified.toMSecsSinceEpoch()) * 1000000 : 0;
}

// The folder part of a remote path, '/' for a name at the root.
QString RemoteFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

QString RemoteChild(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

FtpBackupSource::FtpBackupSource(const SetData& set, int timeoutMs, RunRecord* record) : Set(set), Record(record)
{
    const FtpAddress target = SplitFtpAddress(set.TargetPath);
    Client.Host = target.Host;
    Client.Port = target.Port;
    Client.User = target.User;
    Client.Password = target.Password;
    Client.TimeoutMs = timeoutMs;
    Client.UseTls = set.FtpTls != 0;
    Client.PinnedFingerprint = set.FtpCert;
    Client.Connect();
    // As a run finds it: the folder the login starts in (the root when the server does not name
    // one), then the remote path of the target.
    QString login;
    try {
        login = Client.CurrentDir();
    } catch (const FtpError&) {
    }
    if (!login.startsWith(u'/'))
        login.clear();
    while (login.endsWith(u'/'))
        login.chop(1);
    Base = login;
    for (const QString& folder : target.RemotePath.split(PathSeparator, Qt::SkipEmptyParts))
        Base += u'/' + folder;
    if (Base.isEmpty())
        Base = QStringLiteral("/");
}

FtpBackupSource::~FtpBackupSource()
{
    for (const QString& local : std::as_const(Downloaded))
        QFile::remove(local);
    try {
        if (Client.Connected())
            Client.Quit();
    } catch (const FtpError&) {
        // Reading is over; a server that fumbles the goodbye changes nothing.
    }
}

template <typename OnFile, typename OnProblem>
void FtpBackupSource::Walk(const QString& folder, const QString& below, OnFile&& onFile, OnProblem&& onProblem)
{
    std::vector<QByteArray> above;
    WalkBelow(folder, below, above, onFile, onProblem);
}

template <typename OnFile, typename OnProblem>
void FtpBackupSource::WalkBelow(const QString& folder, const QString& below, std::vector<QByteArray>& above,
                                OnFile&& onFile, OnProblem&& onProblem)
{
    QList<FtpListEntry> entries;
    try {
        entries = Client.List(folder);
    } catch (const FtpError& error) {
        onProblem(folder, error.Message());
        return;
    }
    above.push_back(ListingSignature(entries));
    const struct Pop {
        std::vector<QByteArray>& Above;
        ~Pop() { Above.pop_back(); }
    } pop{above};
    if (!below.isEmpty() && Repeats(below.split(u'/'), above)) {
        onProblem(folder, QStringLiteral("repeats the folder above it (a loop?): not read further"));
        return;
    }
    if (above.size() > std::size_t(MostDepth)) {
        onProblem(folder, QStringLiteral("more than %1 folders deep: not read further").arg(MostDepth));
        return;
    }
    for (const FtpListEntry& entry : entries) {
        const QString remote = RemoteChild(folder, entry.Name);
        const QString relative = below.isEmpty() ? entry.Name : below + u'/' + entry.Name;
        if (entry.Folder)
            WalkBelow(remote, relative, above, onFile, onProblem);
        else if (!(Record && Record->IsOwnTemporary(entry.Name)))
            onFile(remote, relative, entry);
    }
}

std::vector<BackupInfo> FtpBackupSource::Backups()
{
    std::vector<BackupInfo> found;
    for (const FtpListEntry& entry : Client.List(Base)) {
        BackupInfo backup;
        backup.Path = RemoteChild(Base, entry.Name);
        backup.Remote = true;
        if (!entry.Folder && entry.Name.endsWith(ZipExtension)
            && IsTargetNameOf(entry.Name.chopped(ZipExtension.size()), Set.Name)) {
            backup.Archive = true;
            backup.Time = TimeOf(entry.Modified);
            backup.Size = std::max<qint64>(0, entry.Size);
        } else if (entry.Folder && IsTargetNameOf(entry.Name, Set.Name)) {
            // A folder that cannot be listed whole counts what could be.
            Walk(backup.Path, QString(),
                 [&backup](const QString&, const QString&, const FtpListEntry& file) {
                     backup.Size += std::max<qint64>(0, file.Size);
                     backup.Time = std::max(backup.Time, TimeOf(file.Modified));
                 },
                 [](const QString&, const QString&) {});
        } else {
            continue;
        }
        found.push_back(backup);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.Time > b.Time; });
    return found;
}

void FtpBackupSource::AddFolder(const BackupInfo& backup, BackupContents& contents)
{
    Walk(backup.Path, QString(),
         [&](const QString& remote, const QString& relative, const FtpListEntry& entry) {
             BackupFile file;
             file.Remote = true;
             file.Source = remote;
             file.TreePath = relative;
             // A Multi archive holds its one file; it takes the archive's place in the tree.
             if (Set.Compress != 0 && relative.endsWith(ZipExtension)) {
                 file.TreePath.chop(ZipExtension.size());
                 file.Entry = 0;
             }
             file.OriginalPath = OriginalOfRelative(file.TreePath, Set);
             file.Size = entry.Size;
             if (file.Size < 0) {
                 try {
                     file.Size = Client.Size(remote);
                 } catch (const FtpError&) {
                     file.Size = 0;
                 }
             }
             file.ModTime = TimeOf(entry.Modified);
             contents.Files.push_back(file);
         },
         [&contents](const QString& folder, const QString& reason) {
             contents.Problems.push_back({folder, reason});
         });
}

QString FtpBackupSource::Download(const QString& remote, TransferWatch* watch)
{
    if (Record) {
        // In the run's recorded temp folder: a verify or restore that is killed has its downloads
        // removed by the next holder of the set's lock.
        QString folder;
        try {
            folder = Record->PrivateTempFolder(QDir::tempPath(), Set.Name);
        } catch (const FileError& error) {
            throw FtpError(QStringLiteral("Couldn't make a temp folder for downloads: %1").arg(error.Reason()));
        }
        const QString local = folder + QStringLiteral("/%1.download").arg(++Downloads);
        Downloaded.append(local);
        Fetch(remote, local, watch);
        return local;
    }
    if (!Temp) {
        // QTemporaryDir makes its folder readable by the owner only.
        Temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ferrilo-restore-XXXXXX"));
        if (!Temp->isValid()) {
            const QString why = Temp->errorString();
            Temp.reset();
            throw FtpError(QStringLiteral("Couldn't make a temp folder for downloads: %1").arg(why));
        }
    }
    const QString local = Temp->filePath(QStringLiteral("%1.download").arg(++Downloads));
    Fetch(remote, local, watch);
    return local;
}

QString FtpBackupSource::EnterFolderOf(const QString& remote)
{
    // Commands take the bare name in its folder: not every server takes a path with them.
    const QString folder = RemoteFolder(remote);
    if (CurrentFolder != folder) {
        CurrentFolder.clear();
        Client.ChangeDir(folder);
        CurrentFolder = folder;
    }
    return remote.mid(remote.lastIndexOf(u'/') + 1);
}

void FtpBackupSource::Fetch(const QString& remote, const QString& local, TransferWatch* watch)
{
    const QString name = EnterFolderOf(remote);
    Client.Get(name, local, watch);
}

void FtpBackupSource::FetchInto(const QString& remote, const std::function<void(const char*, qint64)>& sink,
                                TransferWatch* watch)
{
    const QString name = EnterFolderOf(remote);
    Client.GetInto(name, sink, watch);
}

std::optional<FtpHash> FtpBackupSource::Checksum(const QString& remote)
{
    try {
        const QString name = EnterFolderOf(remote);
        return Client.Hash(name);
    } catch (const FtpError&) {
        return std::nullopt;
    }
}

void FtpBackupSource::Discard(const QString& local)
{
    QFile::remove(local);
    Downloaded.removeAll(local);
}
