/*
 * Carries out a target's operations on a folder tree of the local file system. Paths come in
 * relative to the base with '/' between folders; Full turns them into local paths, which go to the
 * platform's file functions, and a FileError from those is mostly turned into a TargetError. A put
 * that copies first names its folder in the run's record, if there is one, and gives the tag it
 * gets back to the copy. Listings are built by a recursion that collects entries in one shared
 * vector.
 */
#include "targets/LocalTarget.h"

#include "platform/DurableFile.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "platform/RunRecord.h"
#include "platform/TempFiles.h"
#include "targets/StorePath.h"

#include <memory>

namespace {

constexpr qint64 ReadBlock = 256 * 1024;

TargetError Refused(const FileError& error)
{
    return TargetError(error.Message(), TargetFault::Refused);
}

}  // namespace

LocalTarget::LocalTarget(const QString& base) : Base(base)
{
}

QString LocalTarget::Shown() const
{
    return ReadablePath(Base);
}

QString LocalTarget::Full(const QString& path) const
{
    if (path.isEmpty())
        return Base;
    // With base "/srv/bak", "a/b" becomes "/srv/bak/a/b". A base that is itself a root, such as
    // "/", already ends with the separator and gets no second one.
    QString below = path;
    below.replace(u'/', PathSeparator);
    return Base.endsWith(PathSeparator) ? Base + below : Base + PathSeparator + below;
}

// Must run before the copy starts, so that the record names the folder before anything is written
// there. If the record cannot be written, the put fails here. Without a record the tag is empty.
QByteArray LocalTarget::WillWriteBeside(const QString& full)
{
    if (!Record)
        return QByteArray();
    try {
        Record->WillWriteIn(FolderPart(full));
    } catch (const FileError& error) {
        throw Refused(error);
    }
    return Record->TempTag();
}

void LocalTarget::MakeFolders(const QString& folder)
{
    // The base is the user's folder: it is made only on the way to a folder below it.
    if (folder.isEmpty())
        return;
    // The leading :: picks the platform function; without it the name would mean this method.
    try {
        ::MakeFolders(Full(folder));
    } catch (const FileError& error) {
        throw Refused(error);
    }
}

void LocalTarget::Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent)
{
    const QString full = Full(path);
    const QByteArray tag = WillWriteBeside(full);
    try {
        CopyFileReplacing(file, full, watch, tag, sent);
    } catch (const FileError& error) {
        throw Refused(error);
    }
}

void LocalTarget::PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                          const TargetBytes& sent)
{
    const QString full = Full(path);
    try {
        // On one file system a finished file is renamed into place once its data is on the disk.
        if (removeSource && !sent && RenameSynced(localPath, full)) {
            SyncFolder(FolderPart(full));
            return;
        }
        const QByteArray tag = WillWriteBeside(full);
        CopyFileReplacing(localPath, full, watch, tag, sent);
        // File and folder are synced before the source is removed. An error in any step up to
        // there leaves by the catch, with the source still in place.
        SyncFile(full);
        SyncFolder(FolderPart(full));
        if (removeSource)
            RemoveFile(localPath);
    } catch (const FileError& error) {
        throw Refused(error);
    }
}

void LocalTarget::Read(const QString& path, const TargetBytes& sink, TransferWatch* watch)
{
    try {
        SourceFile file(Full(path));
        const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
        for (qint64 got = 0; (got = file.Read(buffer.get(), ReadBlock)) > 0;) {
            sink(buffer.get(), got);
            if (!TransferGoesOn(watch, got))
                throw TransferStopped();
        }
    } catch (const FileError& error) {
        // The error does not say whether the file exists, so its status is read afterwards to tell
        // a missing file from one that could not be read.
        const FileKind kind = ReadFileStatus(Full(path)).Kind;
        throw TargetError(error.Message(), kind == FileKind::Missing ? TargetFault::Missing : TargetFault::Refused);
    }
}

void LocalTarget::Fetch(const QString& path, const QString& localPath, TransferWatch* watch)
{
    try {
        CopyFileReplacing(Full(path), localPath, watch);
    } catch (const FileError& error) {
        throw Refused(error);
    }
}

void LocalTarget::ListBelow(const QString& full, const QString& below, bool recursive,
                            std::vector<TargetEntry>& into, const FolderListing* parent)
{
    std::unique_ptr<FolderListing> listing;
    try {
        // Only the base is the user's and may be a link; a link below it is never listed through.
        listing = parent ? std::make_unique<FolderListing>(*parent, NamePart(full), full)
                         : std::make_unique<FolderListing>(full, below.isEmpty());
        // A folder that is not open here adds no entries and raises nothing, so List returns an
        // empty result for it.
        if (!listing->IsOpen())
            return;
        FolderEntry entry;
        while (listing->Next(entry)) {
            TargetEntry item;
            item.Path = Joined(below, entry.Name);
            const QString path = full + PathSeparator + entry.Name;
            if (entry.Link) {
                item.Other = true;
                item.Link = true;
                item.Modified = LinkModTime(path);
            } else if (entry.Status.Kind == FileKind::Folder) {
                item.Folder = true;
                // A run changes a folder's time when it puts a file into it; copies keep their
                // sources' times, so a backup folder's own times say when it was written.
                item.Modified = FolderModTime(path);
            } else if (entry.Status.Kind == FileKind::File) {
                item.Size = entry.Status.Size;
                item.Modified = entry.Status.ModTime;
                item.Mode = entry.Status.Mode;
            } else if (entry.Status.Kind == FileKind::Missing) {
                continue;  // gone since the listing
            } else {
                item.Other = true;
                if (entry.Status.Kind == FileKind::Unreadable)
                    item.Problem = entry.Reason;
            }
            // The folder goes in before its contents, so a reader of the list meets "a" before
            // "a/b".
            into.push_back(item);
            if (item.Folder && recursive) {
                // An index, not a reference: the recursion adds to the same vector, which may move
                // its elements. A subfolder that fails gets the reason in its own entry, entries
                // already found stay, and the listing goes on with the next one.
                const std::size_t at = into.size() - 1;
                try {
                    ListBelow(path, item.Path, true, into, listing.get());
                } catch (const FileError& error) {
                    into[at].Problem = error.Reason();
                }
            }
        }
    } catch (const FileError& error) {
        // Only the top level turns the error into a TargetError. Further down it must stay a
        // FileError, because the level above catches that type and notes its reason.
        if (!parent)
            throw Refused(error);
        throw;
    }
}

std::vector<TargetEntry> LocalTarget::List(const QString& folder, bool recursive)
{
    std::vector<TargetEntry> found;
    // Passing folder as the starting prefix makes the entries relative to the base: listing "a"
    // gives "a/b", not "b".
    ListBelow(Full(folder), folder, recursive, found, nullptr);
    return found;
}

std::optional<TargetEntry> LocalTarget::Stat(const QString& path)
{
    const FileStatus status = ReadFileStatus(Full(path));
    // Missing, unreadable and special files all give no entry, so an empty answer does not prove
    // that the path is free.
    if (status.Kind != FileKind::File && status.Kind != FileKind::Folder)
        return std::nullopt;
    TargetEntry entry;
    entry.Path = path;
    entry.Folder = status.Kind == FileKind::Folder;
    if (!entry.Folder) {
        entry.Size = status.Size;
        entry.Modified = status.ModTime;
    } else {
        entry.Modified = FolderModTime(Full(path));
    }
    return entry;
}

void LocalTarget::Remove(const QString& path)
{
    const QString full = Full(path);
    try {
        // A link goes itself, never what it leads to.
        if (!IsSymbolicLink(full) && ReadFileStatus(full).Kind == FileKind::Folder) {
            // Contents are never deleted along with a folder; the caller has to remove them first.
            if (!RemoveFolderIfEmpty(full))
                throw TargetError(QStringLiteral("Couldn't remove %1: the folder is not empty").arg(ReadablePath(full)),
                                  TargetFault::Refused);
            return;
        }
        RemoveFile(full);
    } catch (const FileError& error) {
        throw Refused(error);
    }
}

int LocalTarget::RemoveLeftovers(const QString& folder, const QByteArray& tag)
{
    try {
        // The folder is used as given, not put below the base. The '-' after the tag keeps tag
        // "ab" from matching files of tag "abc".
        return RemoveFilesMatching(folder, ".ferrilo-" + tag + '-', ".tmp");
    } catch (const FileError& error) {
        throw Refused(error);
    }
}
