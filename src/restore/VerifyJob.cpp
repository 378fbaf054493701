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

// The files of the set's items that its masks select, as the backup walk takes them: the item
// itself when it is a file (links followed), folders below it without following links. Links
// inside a tree are left out: whether a run may follow one depends on who owns it.
class SourceWalk {
public:
    explicit SourceWalk(const SetData& set) : Selection(FileSelection::FilesOf(set)), Target(IdentityOf(set.TargetPath)) {}

    void Item(const QString& path, std::vector<std::pair<QString, FileStatus>>& out) const
    {
        const FileStatus status = ReadFileStatus(path);
        if (status.Kind == FileKind::File && Selection.Selected(NamePart(path)))
            out.emplace_back(path, status);
        else if (status.Kind == FileKind::Folder)
            Folder(path, true, out);
    }

private:
    void Folder(const QString& path, bool followLink, std::vector<std::pair<QString, FileStatus>>& out) const
    {
        FolderListing listing(path, followLink);
        // The run never backs up its own target.
        if (!listing.IsOpen() || (Target && listing.Identity() == *Target))
            return;
        const QString prefix = path.endsWith(PathSeparator) ? path : path + PathSeparator;
        FolderEntry entry;
        while (listing.Next(entry)) {
            if (entry.Link)
                continue;
            if (entry.Status.Kind == FileKind::Folder)
                Folder(prefix + entry.Name, false, out);
            else if (entry.Status.Kind == FileKind::File && Selection.Selected(entry.Name))
                out.emplace_back(prefix + entry.Name, entry.Status);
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

void VerifyJob::Fault(const QString& path, const QString& reason)
{
    Log(QStringLiteral("!!!Verify failed: %1: %2").arg(ReadablePath(Shown(path)), reason));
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
    const std::vector<BackupFile> all = contents.Files;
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
        // The entries of one local archive are checked in one pass over it.
        std::size_t last = first + 1;
        if (!files[first].Remote && files[first].Entry >= 0) {
            while (last < files.size() && !files[last].Remote && files[last].Entry >= 0
                   && files[last].Source == files[first].Source)
                ++last;
            CheckArchive(files, first, last);
        } else {
            CheckFile(files[first]);
        }
        first = last;
    }
    // What could not be read has failed already; the files it holds are not named again.
    if (!Summary.Stopped && contents.Problems.empty() && !all.empty()) {
        try {
            CheckPresence(BackupContents{all, {}}, backup);
        } catch (const Error& e) {
            Log(QStringLiteral("!!!") + e.Message());
            ++Summary.Failed;
        }
    }
    Source.reset();
    DownloadLocal.clear();
    DownloadRemote.clear();
    if (Summary.Stopped)
        Log(QStringLiteral("Aborted"));
    Log(QStringLiteral("Verified %1 files").arg(Summary.Verified));
    return Summary;
}

BackupContents VerifyJob::Contents(const BackupInfo& backup)
{
    if (!backup.Remote)
        return ReadBackup(backup, Set, Record);
    try {
        Source = std::make_unique<StoreBackupSource>(Set, 30000, Record);
        if (!backup.Archive)
            return ReadBackup(backup, *Source);
        // The archive comes down once and is checked as a local one.
        ReadWatch stopOnly(StopRequested, nullptr);
        BackupInfo local;
        local.Path = Source->Download(backup.Stored, &stopOnly);
        local.Archive = true;
        DownloadLocal = local.Path;
        DownloadRemote = backup.Path;
        return ReadBackup(local, Set, Record);
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
    } catch (const TargetError& error) {
        Fault(backup.Path, error.Message());
    }
    return BackupContents();
}

QString VerifyJob::Shown(const QString& path) const
{
    return !DownloadLocal.isEmpty() && path == DownloadLocal ? DownloadRemote : path;
}

void VerifyJob::CheckFile(const BackupFile& file)
{
    const QString shown = file.Entry >= 0 && !file.OriginalPath.isEmpty() ? file.OriginalPath : file.Source;
    if (Progress)
        Progress->FileStarted(shown, file.Size);
    ReadWatch watch(StopRequested, Progress);
    bool ok = false;
    try {
        if (file.Remote && file.Entry >= 0) {
            // Each archive comes down on its own and is tested whole, then removed.
            const QString local = Source->Download(file.Stored, &watch);
            const struct Discard {
                StoreBackupSource& Source;
                QString Local;
                ~Discard() { Source.Discard(Local); }
            } discard{*Source, local};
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
        } else if (file.Remote) {
            // A copy on a server is checked by its size, against its source where that is there
            // and has not changed since the run began.
            if (Progress)
                Progress->BytesDone(file.Size);
            ok = true;
            const QDateTime lastRun = QDateTimeFromDateTime(Set.LastRun);
            const FileStatus source = file.OriginalPath.isEmpty() ? FileStatus() : ReadFileStatus(file.OriginalPath);
            if (lastRun.isValid() && source.Kind == FileKind::File
                && source.ModTime < lastRun.toMSecsSinceEpoch() * 1000000) {
                if (file.Size != source.Size) {
                    Fault(file.Source, QStringLiteral("%1 bytes, its source %2").arg(file.Size).arg(source.Size));
                    ok = false;
                } else if (const std::optional<TargetHash> remote = Source->Checksum(file.Stored)) {
                    // Where the server offers a checksum, the data is compared too.
                    ReadWatch stopOnly(StopRequested, nullptr);
                    QString local;
                    try {
                        local = ContentDigest::OfFile(file.OriginalPath, remote->Algorithm, &stopOnly).Hex();
                    } catch (const FileError&) {
                        // A source that cannot be read says nothing about the backup.
                    }
                    if (!local.isEmpty() && local != remote->Hex) {
                        Fault(file.Source, QStringLiteral("its %1 checksum differs from its source's").arg(remote->Algorithm));
                        ok = false;
                    }
                }
            }
        } else {
            SourceFile copy(file.Source);
            const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
            qint64 total = 0;
            for (qint64 got = 0; (got = copy.Read(buffer.get(), ReadBlock)) > 0;) {
                total += got;
                if (!TransferGoesOn(&watch, got))
                    throw TransferStopped();
            }
            ok = true;
            const FileStatus source = file.OriginalPath.isEmpty() ? FileStatus() : ReadFileStatus(file.OriginalPath);
            if (source.Kind == FileKind::File) {
                // A copy keeps its source's time: a later copy was changed after the backup, an
                // equal time must come with an equal size; a later source was changed since.
                if (copy.ModTime() > source.ModTime) {
                    Fault(file.Source, QStringLiteral("changed since the backup"));
                    ok = false;
                } else if (copy.ModTime() == source.ModTime && total != source.Size) {
                    Fault(file.Source, QStringLiteral("%1 bytes, its source %2").arg(total).arg(source.Size));
                    ok = false;
                }
            }
        }
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
    } catch (const ZipWrongPassword&) {
        WrongPassword(file.Source);
    } catch (const ZipReadError& e) {
        Fault(shown, e.Reason() + QStringLiteral(" in ") + ReadablePath(Shown(file.Source)));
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
    const QString shown = ReadablePath(Shown(archive));
    if (!WrongPasswordSaid.contains(shown)) {
        WrongPasswordSaid.insert(shown);
        Log(QStringLiteral("!!!Wrong password for %1").arg(shown));
    }
    ++Summary.Failed;
}

void VerifyJob::CheckArchive(const std::vector<BackupFile>& files, std::size_t first, std::size_t last)
{
    const auto shownOf = [](const BackupFile& file) {
        return file.OriginalPath.isEmpty() ? file.Source : file.OriginalPath;
    };
    const QString in = QStringLiteral(" in ") + ReadablePath(Shown(files[first].Source));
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
        reader = std::make_unique<ZipReader>(files[first].Source, Passwords);
        reader->CheckPassword();
    } catch (const ZipWrongPassword&) {
        for (std::size_t i = first; i < last; ++i) {
            if (Progress)
                Progress->FileStarted(shownOf(files[i]), files[i].Size);
            WrongPassword(files[i].Source);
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
                WrongPassword(file.Source);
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
                WrongPassword(file.Source);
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

void VerifyJob::CheckPlaces(std::vector<BackupFile>& files)
{
    // A name that is a file and also a folder of another file cannot be made twice.
    QSet<QString> paths;
    for (const BackupFile& file : files)
        paths.insert(file.TreePath);
    std::vector<BackupFile> kept;
    kept.reserve(files.size());
    for (BackupFile& file : files) {
        const QString shown = file.Entry >= 0 && !file.OriginalPath.isEmpty() ? file.OriginalPath : file.Source;
        QString refusal = RestoreRefusal(file, false);
        for (qsizetype slash = file.TreePath.indexOf(u'/'); refusal.isEmpty() && slash > 0;
             slash = file.TreePath.indexOf(u'/', slash + 1)) {
            if (paths.contains(file.TreePath.left(slash)))
                refusal = QStringLiteral("%1 is a file in the backup too, so this folder cannot be made")
                              .arg(ReadablePath(file.TreePath.left(slash)));
        }
        if (refusal.isEmpty())
            kept.push_back(std::move(file));
        else
            Fault(shown, QStringLiteral("restore refuses it: ") + refusal);
    }
    files = std::move(kept);
}

void VerifyJob::CheckPresence(const BackupContents& contents, const BackupInfo& backup)
{
    // An incremental backup into a new timestamped target holds only what changed; the rest lies
    // in earlier ones. Every other backup holds every selected file.
    if (Set.Type != 0 && Set.Timestamp != 0)
        return;
    QSet<QString> copied;
    for (const BackupFile& file : contents.Files)
        copied.insert(file.OriginalPath);
    const QDateTime lastRun = QDateTimeFromDateTime(Set.LastRun);
    if (!lastRun.isValid())
        return;
    // Files made or changed after the backup began are not in it yet; an older backup than the
    // last run's was made before that.
    FileTimeNs before = lastRun.toMSecsSinceEpoch() * 1000000;
    if (backup.Time > 0)
        before = std::min(before, backup.Time);
    const SourceWalk walk(Set);
    for (const ItemData& item : Set.Items) {
        std::vector<std::pair<QString, FileStatus>> sources;
        walk.Item(item.Path, sources);
        for (const auto& [path, status] : sources) {
            if (status.ModTime < before && !copied.contains(path))
                Fault(path, QStringLiteral("missing from the backup"));
        }
    }
}
