#include "restore/VerifyJob.h"

#include "targets/ContentDigest.h"
#include "platform/DateTimeText.h"
#include "platform/FileMask.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/ArchiveKeys.h"
#include "restore/StoreBackups.h"
#include "restore/ReadWatch.h"
#include "restore/RestoreJob.h"
#include "sets/FileSelection.h"
#include "zip/ZipReader.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qint64 ReadBlock = 256 * 1024;

// The files of the set's items that a backup run takes, walked as the run walks them: the item's
// status as the run reads it, each folder opened from its parent's listing, and each entry taken or
// passed over by the run's own selection (FileSelection::StepOf).
class SourceWalk {
public:
    explicit SourceWalk(const SetData& set) : Selection(FileSelection::FilesOf(set)), Target(IdentityOf(set.TargetPath)) {}

    // Hands each selected file to found as it is listed: nothing of a large tree is held.
    using Found = std::function<void(const QString&, const FileStatus&)>;
    void Item(const QString& path, const Found& found) const
    {
        const FileStatus status = ReadItemStatus(path);
        if (status.Kind == FileKind::File && Selection.Selected(NamePart(path))) {
            found(path, status);
        } else if (status.Kind == FileKind::Folder) {
            FolderListing listing(path, true);
            Folder(listing, path, found);
        }
    }

private:
    void Folder(FolderListing& listing, const QString& path, const Found& found) const
    {
        // The run never backs up its own target.
        if (!listing.IsOpen() || (Target && listing.Identity() == *Target))
            return;
        const QString prefix = path.endsWith(PathSeparator) ? path : path + PathSeparator;
        FolderEntry entry;
        while (listing.Next(entry)) {
            const WalkStep step = Selection.StepOf(entry.Status.Kind, entry.Name);
            if (step == WalkStep::Enter) {
                FolderListing below(listing, entry.Name, prefix + entry.Name);
                Folder(below, prefix + entry.Name, found);
            } else if (step == WalkStep::Take) {
                found(prefix + entry.Name, entry.Status);
            }
        }
    }

    FileSelection Selection;
    std::optional<FileIdentity> Target;
};

}  // namespace

VerifyJob::VerifyJob(const SetData& set, LogSink& log, ProgressReporter* progress, RunRecord* record)
    : Set(set), Passwords(ArchivePasswordOf(set)), LogTo(log), Progress(progress), Record(record)
{
}

VerifyJob::~VerifyJob() = default;

void VerifyJob::SetPasswordQuestion(ArchivePasswordQuestion ask)
{
    Passwords = ArchivePasswordOf(Set, std::move(ask), [this](const QString& line) { Log(line); });
}

void VerifyJob::Log(const QString& text)
{
    LogTo.AppendLine(Set.Name + QStringLiteral(": ") + text);
}

void VerifyJob::Fault(const QString& shown, const QString& reason)
{
    Log(QStringLiteral("!!!Verify failed: %1: %2").arg(ReadablePath(shown), reason));
    ++Summary.Failed;
}

VerifySummary VerifyJob::Run()
{
    QString problem;
    const std::vector<BackupInfo> backups = ListBackups(Set, &problem);
    if (backups.empty()) {
        Summary = VerifySummary();
        Log(QStringLiteral("Verifying"));
        // The target as the window shows it: an ftp target's password is never written.
        Fault(ShownTargetPath(Set), problem.isEmpty() ? QStringLiteral("no backup of the set is there") : problem);
        Log(QStringLiteral("Verified 0 files"));
        return Summary;
    }
    return Run(backups.front());
}

VerifySummary VerifyJob::Run(const BackupInfo& backup)
{
    Summary = VerifySummary();
    Log(QStringLiteral("Verifying"));
    Log(ReadablePath(backup.Path));
    BackupContents contents = Contents(backup);
    for (const BackupProblem& problem : contents.Problems)
        Fault(problem.Path, problem.Reason);
    if (contents.Files.empty() && contents.Problems.empty() && !Summary.Stopped)
        Fault(backup.Path, QStringLiteral("holds no file"));
    // The original places of every file, refused ones too, taken before CheckPlaces drops those:
    // the strings are shared with the files, not copied.
    const bool anyFile = !contents.Files.empty();
    std::vector<QString> copied;
    if (PresenceMatters())
        copied = SortedOriginals(contents.Files);
    CheckPlaces(contents.Files);
    if (Progress) {
        qint64 bytes = 0;
        for (const BackupFile& file : contents.Files)
            bytes += file.Size;
        Progress->TotalsKnown(qint64(contents.Files.size()), bytes);
    }
    const std::vector<BackupFile>& files = contents.Files;
    for (std::size_t first = 0; first < files.size() && !Summary.Stopped;) {
        if (StopRequested) {
            Summary.Stopped = true;
            break;
        }
        // The entries of one archive are checked in one pass over it.
        std::size_t last = first + 1;
        if (files[first].Entry >= 0 && files[first].Kind != EntryKind::Unread) {
            while (last < files.size() && files[last].Entry >= 0 && files[last].Kind != EntryKind::Unread
                   && files[last].Source == files[first].Source)
                ++last;
            CheckArchive(files, first, last);
        } else {
            CheckFile(files[first]);
        }
        first = last;
    }
    // What could not be read has failed already; the files it holds are not named again.
    if (!Summary.Stopped && contents.Problems.empty() && anyFile && PresenceMatters()) {
        try {
            CheckPresence(copied, backup);
        } catch (const Error& e) {
            Log(QStringLiteral("!!!") + e.Message());
            ++Summary.Failed;
        }
    }
    Source.reset();
    if (Summary.Stopped)
        Log(QStringLiteral("Aborted"));
    Log(QStringLiteral("Verified %1 files").arg(Summary.Verified));
    return Summary;
}

BackupContents VerifyJob::Contents(const BackupInfo& backup)
{
    if (backup.Link)
        return ReadBackup(backup, Set, Record);
    try {
        Source = std::make_unique<StoreBackupSource>(Set, 30000, Record);
        // A Single archive on a server comes down once and is checked as it lies here.
        ReadWatch stopOnly(StopRequested, nullptr);
        return Source->Contents(backup, &stopOnly);
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
    } catch (const TargetError& error) {
        Fault(backup.Path, error.Message());
    }
    return BackupContents();
}

QString VerifyJob::Where(const BackupFile& file) const
{
    return Source->Shown(file.Source);
}

QString VerifyJob::ShownOf(const BackupFile& file) const
{
    return file.Entry >= 0 && !file.OriginalPath.isEmpty() ? file.OriginalPath : Where(file);
}

void VerifyJob::CheckFile(const BackupFile& file)
{
    const QString shown = ShownOf(file);
    if (Progress)
        Progress->FileStarted(shown, file.Size);
    ReadWatch watch(StopRequested, Progress);
    bool ok = false;
    try {
        if (file.Entry >= 0) {
            // An archive of its own not opened when listed is tested whole now.
            const QString local = Source->Local(file.Source, &watch);
            ReadWatch stopOnly(StopRequested, nullptr);
            ZipReader reader(local, Passwords);
            ok = true;
            for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
                BackupFile entry = file;
                entry.Kind = KindOfEntryType(reader.Entries()[i].Type);
                if (const QString refusal = RestoreRefusal(entry, false); !refusal.isEmpty()) {
                    Fault(shown, QStringLiteral("restore refuses it: ") + refusal);
                    ok = false;
                } else if (entry.Kind == EntryKind::Link) {
                    ok = CheckLink(reader, i, file, shown) && ok;
                } else {
                    reader.ReadEntry(i, nullptr, &stopOnly);
                }
            }
        } else if (Source->Precision() == TimePrecision::Exact) {
            // A store that keeps a copy's own time (a folder) is read whole, and the copy's time
            // told against its source's.
            qint64 total = 0;
            Source->Read(file.Source, [&total](const char*, qint64 size) { total += size; }, &watch);
            ok = true;
            const FileStatus source = file.OriginalPath.isEmpty() ? FileStatus() : ReadFileStatus(file.OriginalPath);
            if (source.Kind == FileKind::File) {
                // A copy keeps its source's time: a later copy was changed after the backup, an
                // equal time must come with an equal size; a later source was changed since.
                if (file.ModTime > source.ModTime) {
                    Fault(Where(file), QStringLiteral("changed since the backup"));
                    ok = false;
                } else if (file.ModTime == source.ModTime && total != source.Size) {
                    Fault(Where(file), QStringLiteral("%1 bytes, its source %2").arg(total).arg(source.Size));
                    ok = false;
                }
            }
        } else {
            // On a store whose times say nothing of the source's, a copy is checked by its size,
            // against its source where that is there and has not changed since the run began, and
            // by the store's checksum where it offers one: no copy is downloaded.
            if (Progress)
                Progress->BytesDone(file.Size);
            ok = true;
            const QDateTime lastRun = QDateTimeFromDateTime(Set.LastRun);
            const FileStatus source = file.OriginalPath.isEmpty() ? FileStatus() : ReadFileStatus(file.OriginalPath);
            if (lastRun.isValid() && source.Kind == FileKind::File
                && source.ModTime < lastRun.toMSecsSinceEpoch() * 1000000) {
                if (file.Size != source.Size) {
                    Fault(Where(file), QStringLiteral("%1 bytes, its source %2").arg(file.Size).arg(source.Size));
                    ok = false;
                } else if (const std::optional<TargetHash> remote = Source->Checksum(file.Source)) {
                    ReadWatch stopOnly(StopRequested, nullptr);
                    QString local;
                    try {
                        local = ContentDigest::OfFile(file.OriginalPath, remote->Algorithm, &stopOnly).Hex();
                    } catch (const FileError&) {
                        // A source that cannot be read says nothing about the backup.
                    }
                    if (!local.isEmpty() && local != remote->Hex) {
                        Fault(Where(file), QStringLiteral("its %1 checksum differs from its source's").arg(remote->Algorithm));
                        ok = false;
                    }
                }
            }
        }
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
    } catch (const ZipWrongPassword&) {
        WrongPassword(Where(file));
    } catch (const ZipReadError& e) {
        Fault(shown, e.Reason() + QStringLiteral(" in ") + ReadablePath(Where(file)));
    } catch (const FileError& e) {
        Fault(shown, e.Reason());
    } catch (const Error& e) {
        Fault(shown, e.Message());
    }
    if (ok)
        ++Summary.Verified;
    if (Progress)
        Progress->FileDone(shown, ok);
}

namespace {

// Takes each checked entry of an archive as ZipReader::ReadEntries hands it back, in order.
class EntryTally : public ZipEntryHandler {
public:
    explicit EntryTally(std::function<void(std::size_t, std::exception_ptr)> done) : Report(std::move(done)) {}
    void Data(std::size_t, const char*, qint64, bool) override {}
    void Done(std::size_t position, std::exception_ptr failure) override { Report(position, failure); }

private:
    std::function<void(std::size_t, std::exception_ptr)> Report;
};

}  // namespace

void VerifyJob::WrongPassword(const QString& archive)
{
    // Said once per archive, never as a damaged entry.
    const QString shown = ReadablePath(archive);
    if (!WrongPasswordSaid.contains(shown)) {
        WrongPasswordSaid.insert(shown);
        Log(QStringLiteral("!!!Wrong password for %1").arg(shown));
    }
    ++Summary.Failed;
}

void VerifyJob::CheckArchive(const std::vector<BackupFile>& files, std::size_t first, std::size_t last)
{
    const auto shownOf = [this](const BackupFile& file) { return ShownOf(file); };
    const QString archive = Where(files[first]);
    const QString in = QStringLiteral(" in ") + ReadablePath(archive);
    const auto outcome = [&](const BackupFile& file, const QString& fault) {
        if (Progress)
            Progress->FileStarted(shownOf(file), file.Size);
        if (fault.isEmpty())
            ++Summary.Verified;
        else
            Fault(shownOf(file), fault);
        if (Progress)
            Progress->FileDone(shownOf(file), fault.isEmpty());
    };
    std::unique_ptr<ZipReader> reader;
    try {
        ReadWatch stopOnly(StopRequested, nullptr);
        reader = std::make_unique<ZipReader>(Source->Local(files[first].Source, &stopOnly), Passwords, ZipNames::NotKept);
        reader->CheckPassword();
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
        return;
    } catch (const TargetError& e) {
        for (std::size_t i = first; i < last; ++i)
            outcome(files[i], e.Message());
        return;
    } catch (const ZipWrongPassword&) {
        for (std::size_t i = first; i < last; ++i) {
            if (Progress)
                Progress->FileStarted(shownOf(files[i]), files[i].Size);
            WrongPassword(archive);
            if (Progress)
                Progress->FileDone(shownOf(files[i]), false);
        }
        return;
    } catch (const ZipReadError& e) {
        // A damaged archive fails alone: each of its files is named.
        for (std::size_t i = first; i < last; ++i)
            outcome(files[i], e.Reason() + in);
        return;
    }
    std::vector<std::size_t> indexes;
    std::vector<std::size_t> checked;  // the file of each index asked for
    for (std::size_t i = first; i < last; ++i) {
        if (std::size_t(files[i].Entry) < reader->Entries().size() && files[i].Kind != EntryKind::Link) {
            indexes.push_back(std::size_t(files[i].Entry));
            checked.push_back(i);
        }
    }
    std::size_t next = first;  // files before it have their outcome
    // The files between those read together: links, checked on their own, and entries not there.
    const auto upTo = [&](std::size_t end) {
        for (; next < end; ++next) {
            const BackupFile& file = files[next];
            if (std::size_t(file.Entry) >= reader->Entries().size()) {
                outcome(file, QStringLiteral("missing from the archive") + in);
                continue;
            }
            if (Progress)
                Progress->FileStarted(shownOf(file), file.Size);
            bool ok = false;
            try {
                ok = CheckLink(*reader, std::size_t(file.Entry), file, shownOf(file));
            } catch (const ZipWrongPassword&) {
                WrongPassword(archive);
            } catch (const ZipReadError& e) {
                Fault(shownOf(file), e.Reason() + in);
            } catch (const Error& e) {
                Fault(shownOf(file), e.Message());
            }
            if (ok)
                ++Summary.Verified;
            if (Progress)
                Progress->FileDone(shownOf(file), ok);
        }
    };
    EntryTally tally([&](std::size_t position, std::exception_ptr failure) {
        upTo(checked[position]);
        QString fault;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ZipWrongPassword&) {
                const BackupFile& file = files[next++];
                if (Progress)
                    Progress->FileStarted(shownOf(file), file.Size);
                WrongPassword(archive);
                if (Progress)
                    Progress->FileDone(shownOf(file), false);
                return;
            } catch (const ZipReadError& e) {
                fault = e.Reason() + in;
            } catch (const FileError& e) {
                fault = e.Reason() + in;
            } catch (const Error& e) {
                fault = e.Message();
            }
        }
        outcome(files[next++], fault);
    });
    ReadWatch watch(StopRequested, Progress);
    try {
        reader->ReadEntries(indexes, tally, &watch);
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
        return;
    }
    upTo(last);
}

bool VerifyJob::CheckLink(ZipReader& reader, std::size_t index, const BackupFile& file, const QString& shown)
{
    QByteArray target;
    reader.ReadEntry(index, [&target](const char* data, qint64 count) {
        if (target.size() < 8192)
            target.append(data, count);
    });
    const QString refusal = LinkRefusal(file.TreePath, target);
    if (refusal.isEmpty())
        return true;
    Fault(shown, QStringLiteral("restore refuses it: ") + refusal);
    return false;
}

namespace {

bool ViewLess(QStringView a, QStringView b)
{
    return a < b;
}

// The paths of files, sorted for binary search; the strings are shared, not copied.
template <typename Field>
std::vector<QString> SortedPaths(const std::vector<BackupFile>& files, Field field)
{
    std::vector<QString> paths;
    paths.reserve(files.size());
    for (const BackupFile& file : files)
        paths.push_back(file.*field);
    std::sort(paths.begin(), paths.end(), ViewLess);
    return paths;
}

bool Holds(const std::vector<QString>& sorted, QStringView path)
{
    return std::binary_search(sorted.begin(), sorted.end(), path,
                              [](const auto& a, const auto& b) { return ViewLess(a, b); });
}

}  // namespace

std::vector<QString> VerifyJob::SortedOriginals(const std::vector<BackupFile>& files)
{
    return SortedPaths(files, &BackupFile::OriginalPath);
}

void VerifyJob::CheckPlaces(std::vector<BackupFile>& files)
{
    // A name that is a file and also a folder of another file cannot be made twice.
    const std::vector<QString> paths = SortedPaths(files, &BackupFile::TreePath);
    // Refused files are taken out in place: a large backup's list is never held twice.
    auto kept = files.begin();
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString& tree = file->TreePath;
        QString refusal = RestoreRefusal(*file, false);
        for (qsizetype slash = tree.indexOf(u'/'); refusal.isEmpty() && slash > 0; slash = tree.indexOf(u'/', slash + 1)) {
            if (Holds(paths, QStringView(tree).left(slash)))
                refusal = QStringLiteral("%1 is a file in the backup too, so this folder cannot be made")
                              .arg(ReadablePath(tree.left(slash)));
        }
        if (refusal.isEmpty()) {
            if (kept != file)
                *kept = std::move(*file);
            ++kept;
        } else {
            Fault(ShownOf(*file), QStringLiteral("restore refuses it: ") + refusal);
        }
    }
    files.erase(kept, files.end());
}

bool VerifyJob::PresenceMatters() const
{
    // An incremental backup into a new timestamped target holds only what changed; the rest lies
    // in earlier ones. Every other backup holds every selected file, once the set has run.
    return !(Set.Type != 0 && Set.Timestamp != 0) && QDateTimeFromDateTime(Set.LastRun).isValid();
}

void VerifyJob::CheckPresence(const std::vector<QString>& copied, const BackupInfo& backup)
{
    const QDateTime lastRun = QDateTimeFromDateTime(Set.LastRun);
    // Files made or changed after the backup began are not in it yet; an older backup than the
    // last run's was made before that.
    FileTimeNs before = lastRun.toMSecsSinceEpoch() * 1000000;
    if (backup.Time > 0)
        before = std::min(before, backup.Time);
    const SourceWalk walk(Set);
    for (const ItemData& item : Set.Items) {
        walk.Item(item.Path, [&](const QString& path, const FileStatus& status) {
            if (status.ModTime < before && !Holds(copied, path))
                Fault(path, QStringLiteral("missing from the backup"));
        });
    }
}
