#include "restore/VerifyJob.h"

#include "ftp/FtpDigest.h"
#include "platform/DateTimeText.h"
#include "platform/FileMask.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "restore/FtpBackups.h"
#include "restore/ReadWatch.h"
#include "zip/ZipReader.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qint64 ReadBlock = 256 * 1024;

std::vector<FileMask> Compiled(const MaskList& masks)
{
    std::vector<FileMask> result;
    for (const QString& mask : masks)
        result.emplace_back(mask);
    return result;
}

bool AnyMatches(const std::vector<FileMask>& masks, const QString& name)
{
    return std::any_of(masks.begin(), masks.end(), [&](const FileMask& m) { return m.Matches(name); });
}

// The files of the set's items that its masks select, as the backup walk takes them: the item
// itself when it is a file (links followed), folders below it without following links to folders.
class SourceWalk {
public:
    explicit SourceWalk(const SetData& set)
        : Include(Compiled(set.IncludeMasks)), Exclude(Compiled(set.ExcludeMasks)) {}

    void Item(const QString& path, std::vector<std::pair<QString, FileStatus>>& out) const
    {
        const FileStatus status = ReadFileStatus(path);
        if (status.Kind == FileKind::File && Selected(NamePart(path)))
            out.emplace_back(path, status);
        else if (status.Kind == FileKind::Folder)
            Folder(path, true, out);
    }

private:
    bool Selected(const QString& name) const
    {
        if (!Include.empty() && !AnyMatches(Include, name))
            return false;
        return !AnyMatches(Exclude, name);
    }

    void Folder(const QString& path, bool followLink, std::vector<std::pair<QString, FileStatus>>& out) const
    {
        FolderListing listing(path, followLink);
        const QString prefix = path.endsWith(PathSeparator) ? path : path + PathSeparator;
        FolderEntry entry;
        while (listing.Next(entry)) {
            if (entry.Status.Kind == FileKind::Folder)
                Folder(prefix + entry.Name, false, out);
            else if (entry.Status.Kind == FileKind::File && Selected(entry.Name))
                out.emplace_back(prefix + entry.Name, entry.Status);
        }
    }

    std::vector<FileMask> Include;
    std::vector<FileMask> Exclude;
};

}  // namespace

VerifyJob::VerifyJob(const SetData& set, LogSink& log, ProgressReporter* progress)
    : Set(set), LogTo(log), Progress(progress)
{
}

VerifyJob::~VerifyJob() = default;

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
    const BackupContents contents = Contents(backup);
    for (const BackupProblem& problem : contents.Problems)
        Fault(problem.Path, problem.Reason);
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
    if (!Summary.Stopped && !backup.Archive && Set.Compress == 0) {
        try {
            CheckPresence(contents);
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
        return ReadBackup(backup, Set);
    try {
        Source = std::make_unique<FtpBackupSource>(Set);
        if (!backup.Archive)
            return ReadBackup(backup, *Source);
        // The archive comes down once and is checked as a local one.
        ReadWatch stopOnly(StopRequested, nullptr);
        BackupInfo local;
        local.Path = Source->Download(backup.Path, &stopOnly);
        local.Archive = true;
        DownloadLocal = local.Path;
        DownloadRemote = backup.Path;
        return ReadBackup(local, Set);
    } catch (const TransferStopped&) {
        Summary.Stopped = true;
    } catch (const FtpError& error) {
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
            const QString local = Source->Download(file.Source, &watch);
            const struct Discard {
                FtpBackupSource& Source;
                QString Local;
                ~Discard() { Source.Discard(Local); }
            } discard{*Source, local};
            ReadWatch stopOnly(StopRequested, nullptr);
            ZipReader reader(local);
            for (std::size_t i = 0; i < reader.Entries().size(); ++i)
                reader.ReadEntry(i, nullptr, &stopOnly);
            ok = true;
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
                } else if (const std::optional<FtpHash> remote = Source->Checksum(file.Source)) {
                    // Where the server offers a checksum, the data is compared too.
                    ReadWatch stopOnly(StopRequested, nullptr);
                    QString local;
                    try {
                        local = FtpDigest::OfFile(file.OriginalPath, remote->Algorithm, &stopOnly).Hex();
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
        reader = std::make_unique<ZipReader>(files[first].Source);
    } catch (const ZipReadError& e) {
        // A damaged archive fails alone: each of its files is named.
        for (std::size_t i = first; i < last; ++i)
            outcome(files[i], e.Reason() + in);
        return;
    }
    std::vector<std::size_t> indexes;
    std::vector<std::size_t> checked;  // the file of each index asked for
    for (std::size_t i = first; i < last; ++i) {
        if (std::size_t(files[i].Entry) < reader->Entries().size()) {
            indexes.push_back(std::size_t(files[i].Entry));
            checked.push_back(i);
        }
    }
    std::size_t next = first;  // files before it have their outcome
    const auto upTo = [&](std::size_t end) {
        for (; next < end; ++next)
            outcome(files[next], QStringLiteral("missing from the archive") + in);
    };
    EntryTally tally([&](std::size_t position, std::exception_ptr failure) {
        upTo(checked[position]);
        QString fault;
        if (failure) {
            try {
                std::rethrow_exception(failure);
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

void VerifyJob::CheckPresence(const BackupContents& contents)
{
    // An incremental backup holds only what changed; the rest lies in earlier ones.
    if (Set.Type != 0)
        return;
    QSet<QString> copied;
    for (const BackupFile& file : contents.Files)
        copied.insert(file.OriginalPath);
    const QDateTime lastRun = QDateTimeFromDateTime(Set.LastRun);
    if (!lastRun.isValid())
        return;
    const FileTimeNs before = lastRun.toMSecsSinceEpoch() * 1000000;
    const SourceWalk walk(Set);
    for (const ItemData& item : Set.Items) {
        std::vector<std::pair<QString, FileStatus>> sources;
        walk.Item(item.Path, sources);
        for (const auto& [path, status] : sources) {
            // Files made or changed after the last run began are not in its backup yet.
            if (status.ModTime < before && !copied.contains(path))
                Fault(path, QStringLiteral("missing from the backup"));
        }
    }
}
