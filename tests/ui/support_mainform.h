// Shared fixtures of the window tests: a program folder of its own with hand-made set files, and the
// texts of a list as it displays them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QTreeWidget;

// A temp folder standing for the folder of the program file: set files and ferrilo.ini go here.
class ProgramFolder {
public:
    ProgramFolder();

    bool Valid() const { return dir.isValid(); }
    QString Folder() const { return dir.path(); }
    // The program file the window is told it runs from: <folder>/ferrilo.
    QString ProgramFile() const;
    // <folder>/<relative>, '/' as separator.
    QString Path(const QString& relative) const;

    // Writes <folder>/<fileName>.ini with text exactly as given.
    void WriteFile(const QString& fileName, const QByteArray& text) const;
    QByteArray ReadFile(const QString& fileName) const;
    // Makes a folder (with its parents) below the program folder; returns its full path.
    QString MakeFolder(const QString& relative) const;
    // Writes a file of size bytes (zeros) below the program folder; returns its full path.
    QString MakeDataFile(const QString& relative, qint64 size) const;

private:
    QTemporaryDir dir;
};

// The text of a set file as a user would write it: [setoptions] with name, size, lastrun and
// targetpath, the options, and one [pathN] section per item.
struct HandMadeSet {
    QString Name;
    QString Target;
    QList<QPair<QString, qint64>> Items;  // path, size
    qint64 Size = 0;
    QString LastRun;       // as the set file holds it; empty leaves the key out
    QString Options;       // extra lines for [setoptions], e.g. "type=1\n"
    QStringList IncludeMasks;

    QByteArray Text() const;
};

// The texts of a list's rows in display order, columns joined by '|'.
QStringList DisplayedRows(const QTreeWidget& list);
