// The log file of each set: every run's lines with their date, appended to
// $XDG_STATE_HOME/ferrilo/<set>.log (default ~/.local/state/ferrilo), rotated by size with a few old
// files kept (<set>.log.1 the newest of them). Files are the owner's only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

inline constexpr qint64 SetLogMaxBytes = 1024 * 1024;
inline constexpr int SetLogKeptFiles = 3;

// $XDG_STATE_HOME/ferrilo, or ~/.local/state/ferrilo when it is not set.
QString SetLogFolder();
// folder/<name>.log, the name with '%', '/', control characters and a leading '.' written as %XX.
QString SetLogFilePath(const QString& folder, const QString& setName);

class SetLogFile {
public:
    explicit SetLogFile(QString path, qint64 maxBytes = SetLogMaxBytes, int keptFiles = SetLogKeptFiles);

    // Appends each line as "yyyy-MM-dd HH:mm:ss <line>", first moving the file to <path>.1 (and the
    // older ones on) when it has reached its size. Makes the folder (0700) and file (0600) as needed.
    // False when the file could not be written; a log file must never stop a run.
    bool Append(const QStringList& lines, const QDateTime& at = QDateTime::currentDateTime());

private:
    void Rotate();

    QString path;
    qint64 maxBytes;
    int keptFiles;
};

// The newest part of a set's log, the last kept file first, at most maxBytes, starting at a line.
QString RecentSetLog(const QString& path, qint64 maxBytes = SetLogMaxBytes);
