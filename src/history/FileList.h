// The file list a backup carries: every file the set selected when the backup was made, so that a
// restore at that point leaves out files deleted before it. Kept in the backup itself (the last entry
// of a Single archive, a small file at the top of a folder backup), under a name no restore writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

enum class BackupKind {
    Full,         // every selected file
    Incremental,  // the files changed since the previous run
};

// The list's name: its archive entry name, and its file name at the top of a folder backup.
QString FileListName();

// True for the list's own place in a backup (a tree path, '/' between folders): never a file to restore.
bool IsFileListPath(const QString& treePath);

struct FileList {
    BackupKind Kind = BackupKind::Full;
    double Written = 0.0;       // when the run made it (days since 1899-12-30, local time)
    double ChangesSince = 0.0;  // the previous run's time, which the backup's name carries
    std::vector<QString> Files; // tree paths as the backup holds them ('/' between folders, no ".zip")
};

// The list as text: a header of key=value lines, a blank line, then one path per line with its
// exact bytes ('%', CR and LF written as %25, %0D, %0A).
QByteArray FileListText(const FileList& list);

// Builds a list one path at a time, as a run's walk meets the files, without keeping each as a text.
class FileListWriter {
public:
    void Add(const QString& treePath);
    std::size_t Count() const { return count; }
    // The list's text with the paths added so far.
    QByteArray Text(BackupKind kind, double written, double changesSince) const;

private:
    QByteArray body;
    std::size_t count = 0;
};

// Reads what FileListText wrote; nothing when text is not a list of ours.
std::optional<FileList> ReadFileListText(const QByteArray& text);
