#include "engine/RunWorkspace.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/TempFiles.h"

#include <QCoreApplication>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// The kinds of record in the lock file.
constexpr char TagRecord = 'T';         // the run's mark in its hidden names
constexpr char TempFolderRecord = 'P';  // its private temp folder
constexpr char FolderRecord = 'F';      // a folder it writes hidden files into
constexpr char KeptRecord = 'K';        // a file of its temp folder kept for the user
constexpr char UploadRecord = 'U';      // <mark> <remote folder>: it uploads there under hidden names

const QByteArray HiddenPrefix = QByteArrayLiteral(".ferrilo-");
const QByteArray HiddenSuffix = QByteArrayLiteral(".tmp");
const QString TempFolderPrefix = QStringLiteral("ferrilo-");

QByteArray NewTag()
{
    const quint32 random = QRandomGenerator::system()->generate();
    return QByteArray::number(QCoreApplication::applicationPid()) + '-'
        + QByteArray::number(random, 16).rightJustified(8, '0');
}

}  // namespace

QString SetLockFile(const QString& setFile)
{
    return setFile + QStringLiteral(".lock");
}

RunWorkspace::RunWorkspace() : tag(NewTag()) {}

RunWorkspace::~RunWorkspace() = default;

bool RunWorkspace::Lock(const QString& setFile)
{
    auto candidate = std::make_unique<RunLock>(SetLockFile(setFile));
    if (!candidate->Held())
        return false;
    lock = std::move(candidate);
    return true;
}

int RunWorkspace::Begin(QStringList& problems)
{
    if (!lock)
        return 0;
    // The lock is ours, so whoever wrote these records has ended: what they name is left over.
    QByteArray deadTag;
    QList<QString> deadFolders;
    QList<QString> deadTempFolders;
    QSet<QString> kept;
    for (const QByteArray& record : lock->Records()) {
        if (record.isEmpty())
            continue;
        const QString path = PathFromBytes(QByteArrayView(record).sliced(1));
        switch (record.front()) {
        case TagRecord:
            deadTag = record.mid(1);
            break;
        case FolderRecord:
            deadFolders.append(path);
            break;
        case TempFolderRecord:
            deadTempFolders.append(path);
            break;
        case UploadRecord: {
            const qsizetype blank = record.indexOf(' ');
            if (blank > 1)
                deadUploads.append({record.mid(1, blank - 1), PathFromBytes(QByteArrayView(record).sliced(blank + 1))});
            break;
        }
        case KeptRecord:
            kept.insert(FolderPart(path));
            if (!earlierKept.contains(path))
                earlierKept.append(path);
            break;
        default:
            break;
        }
    }
    int removed = 0;
    if (!deadTag.isEmpty()) {
        deadTags.append(deadTag);
        for (const QString& folder : deadFolders) {
            try {
                removed += RemoveFilesMatching(folder, HiddenPrefix + deadTag + '-', HiddenSuffix);
            } catch (const FileError& e) {
                problems.append(e.Message());
            }
        }
    }
    for (const QString& folder : deadTempFolders) {
        // Only a folder that bears a temp folder's name, and not one holding an archive kept for
        // the user.
        if (!NamePart(folder).startsWith(TempFolderPrefix) || kept.contains(folder))
            continue;
        try {
            removed += ClearOwnFolder(folder);
        } catch (const FileError& e) {
            problems.append(e.Message());
        }
    }
    lock->Clear();
    lock->Append(TagRecord + tag);
    // Archives kept by earlier runs stay on record until a later run keeps one of its own.
    for (const QString& file : std::as_const(earlierKept))
        lock->Append(KeptRecord + PathBytes(file));
    // Uploads left on a server stay on record until a run has reached it and removed them.
    for (const DeadUpload& dead : std::as_const(deadUploads))
        lock->Append(UploadRecord + dead.Tag + ' ' + PathBytes(dead.Folder));
    recording = true;
    return removed;
}

void RunWorkspace::MakeTempFolder(const QString& tempRoot, const QString& setName)
{
    // The set's name tells a user whose folder it is; cut short and without separators it always
    // makes one valid name.
    QString shown = setName.left(64);
    shown.replace(u'/', u'_').replace(PathSeparator, u'_').replace(QChar(0), u'_');
    const QString folder = (tempRoot.endsWith(PathSeparator) ? tempRoot : tempRoot + PathSeparator)
        + TempFolderPrefix + shown + u'-' + QString::fromLatin1(tag);
    // Recorded first: a run killed right after the folder was made still has it cleared up.
    Record(TempFolderRecord, folder);
    MakePrivateFolder(folder);
    tempFolder = folder;
}

QString RunWorkspace::PrivateTempFolder(const QString& tempRoot, const QString& setName)
{
    if (tempFolder.isEmpty())
        MakeTempFolder(tempRoot, setName);
    return tempFolder;
}

bool RunWorkspace::IsOwnTemporary(const QString& name) const
{
    const QByteArray bytes = PathBytes(name);
    if (!bytes.startsWith(HiddenPrefix) || !bytes.endsWith(HiddenSuffix))
        return false;
    const QByteArrayView middle = QByteArrayView(bytes).sliced(HiddenPrefix.size());
    const auto marked = [&middle](const QByteArray& mark) { return middle.startsWith(mark + '-'); };
    return marked(tag) || std::any_of(deadTags.begin(), deadTags.end(), marked);
}

QString RunWorkspace::HiddenName(const QString& folder)
{
    const std::lock_guard<std::recursive_mutex> held(guard);
    WillWriteIn(folder);
    const QString name = QString::fromLatin1(HiddenPrefix + tag + "-z" + QByteArray::number(counter++) + HiddenSuffix);
    return folder.endsWith(PathSeparator) ? folder + name : folder + PathSeparator + name;
}

void RunWorkspace::WillWriteIn(const QString& folder)
{
    const std::lock_guard<std::recursive_mutex> held(guard);
    if (!recording || folder == lastFolder)
        return;
    if (!folders.contains(folder)) {
        Record(FolderRecord, folder);
        folders.insert(folder);
    }
    lastFolder = folder;
}

void RunWorkspace::WillUploadIn(const QString& remoteFolder)
{
    const std::lock_guard<std::recursive_mutex> held(guard);
    if (!recording || uploadFolders.contains(remoteFolder))
        return;
    uploadFolders.insert(remoteFolder);
    lock->Append(UploadRecord + tag + ' ' + PathBytes(remoteFolder));
    records.append(UploadRecord + tag + ' ' + PathBytes(remoteFolder));
}

QString RunWorkspace::UploadName()
{
    const std::lock_guard<std::recursive_mutex> held(guard);
    return QString::fromLatin1(HiddenPrefix + tag + "-u" + QByteArray::number(uploads++) + HiddenSuffix);
}

void RunWorkspace::UploadsCleared()
{
    deadUploads.clear();
    try {
        Rewrite();
    } catch (const FileError&) {
        // The next run looks for them again: harmless.
    }
}

QStringList RunWorkspace::Keep(const QString& file)
{
    QStringList problems;
    keptNow.append(file);
    // One kept archive at a time per set: those of earlier runs go once this run keeps one.
    for (const QString& earlier : std::as_const(earlierKept)) {
        if (earlier == file)
            continue;
        try {
            ClearOwnFolder(FolderPart(earlier), {PathBytes(NamePart(earlier))});
        } catch (const FileError& e) {
            problems.append(e.Message());
        }
    }
    earlierKept.clear();
    try {
        Rewrite();
    } catch (const FileError&) {
        // At worst the next run clears the file away after a death of this one; nothing to say.
    }
    return problems;
}

void RunWorkspace::Finish()
{
    if (!tempFolder.isEmpty())
        RemoveFolderIfEmpty(tempFolder);
    if (recording) {
        recording = false;
        try {
            // Only the kept archives stay on record, so the next run that keeps one removes them.
            lock->Clear();
            for (const QString& file : earlierKept + keptNow)
                lock->Append(KeptRecord + PathBytes(file));
            for (const DeadUpload& dead : std::as_const(deadUploads))
                lock->Append(UploadRecord + dead.Tag + ' ' + PathBytes(dead.Folder));
            if (ownUploadsRemain)
                for (const QString& folder : std::as_const(uploadFolders))
                    lock->Append(UploadRecord + tag + ' ' + PathBytes(folder));
        } catch (const FileError&) {
            // The next run then looks for leftovers that are not there: harmless.
        }
    }
}

void RunWorkspace::Record(char kind, const QString& path)
{
    if (!recording)
        return;
    lock->Append(kind + PathBytes(path));
    records.append(kind + PathBytes(path));
}

void RunWorkspace::Rewrite()
{
    if (!recording)
        return;
    lock->Clear();
    lock->Append(TagRecord + tag);
    for (const QByteArray& record : std::as_const(records)) {
        if (record.front() != KeptRecord)
            lock->Append(record);
    }
    for (const QString& file : std::as_const(keptNow))
        lock->Append(KeptRecord + PathBytes(file));
    for (const DeadUpload& dead : std::as_const(deadUploads))
        lock->Append(UploadRecord + dead.Tag + ' ' + PathBytes(dead.Folder));
}
