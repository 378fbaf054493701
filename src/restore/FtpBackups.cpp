#include "restore/FtpBackups.h"

#include "ftp/FtpTarget.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

const QString ZipExtension = QStringLiteral(".zip");
// Uploads under way, or left by a run that was killed, carry this prefix.
const QString TempPrefix = QStringLiteral(".ferrilo-");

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

FtpBackupSource::FtpBackupSource(const SetData& set, int timeoutMs) : Set(set)
{
    const FtpTarget target = SplitFtpTarget(set.TargetPath);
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
    QList<FtpListEntry> entries;
    try {
        entries = Client.List(folder);
    } catch (const FtpError& error) {
        onProblem(folder, error.Message());
        return;
    }
    for (const FtpListEntry& entry : entries) {
        const QString remote = RemoteChild(folder, entry.Name);
        const QString relative = below.isEmpty() ? entry.Name : below + u'/' + entry.Name;
        if (entry.Folder)
            Walk(remote, relative, onFile, onProblem);
        else if (!entry.Name.startsWith(TempPrefix))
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
}
