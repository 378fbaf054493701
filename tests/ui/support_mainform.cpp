/*
 * Builds the files a window test works on, inside a temporary folder that is removed together with
 * its ProgramFolder. HandMadeSet::Text makes the bytes and WriteFile stores them. WriteFile and
 * ReadFile add .ini themselves, while the other methods take the name as given.
 */
#include "support_mainform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

ProgramFolder::ProgramFolder() = default;

QString ProgramFolder::ProgramFile() const
{
    return dir.filePath(QStringLiteral("ferrilo"));
}

QString ProgramFolder::Path(const QString& relative) const
{
    return dir.filePath(relative);
}

void ProgramFolder::WriteFile(const QString& fileName, const QByteArray& text) const
{
    QFile file(dir.filePath(fileName + QStringLiteral(".ini")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QByteArray ProgramFolder::ReadFile(const QString& fileName) const
{
    QFile file(dir.filePath(fileName + QStringLiteral(".ini")));
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ProgramFolder::MakeFolder(const QString& relative) const
{
    QDir(dir.path()).mkpath(relative);
    return dir.filePath(relative);
}

QString ProgramFolder::MakeDataFile(const QString& relative, qint64 size) const
{
    const QString path = dir.filePath(relative);
    // Opening a file for writing does not create its folders, so the parents must exist first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.resize(size);  // sparse where the file system allows: big sizes cost no disk
    return path;
}

QByteArray HandMadeSet::Text() const
{
    QString text = QStringLiteral("[setoptions]\nname=%1\nsize=%2\n").arg(Name).arg(Size);
    if (!LastRun.isEmpty())
        text += QStringLiteral("lastrun=%1\n").arg(LastRun);
    text += QStringLiteral("targetpath=%1\n").arg(Target);
    // These lines belong to [setoptions] only while no other section has begun, so they go before
    // [path0], and each must end with its own newline. With two items the sections that follow are
    // [path0] and [path1].
    text += Options;
    for (int i = 0; i < Items.size(); ++i)
        text += QStringLiteral("[path%1]\npath=%2\nsize=%3\n").arg(i).arg(Items[i].first).arg(Items[i].second);
    if (!IncludeMasks.isEmpty()) {
        text += QStringLiteral("[includemask]\n");
        for (int i = 0; i < IncludeMasks.size(); ++i)
            text += QStringLiteral("mask%1=%2\n").arg(i).arg(IncludeMasks[i]);
    }
    return text.toUtf8();
}

QStringList DisplayedRows(const QTreeWidget& list)
{
    QStringList rows;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        QStringList columns;
        for (int column = 0; column < list.columnCount(); ++column)
            columns.append(item->text(column));
        rows.append(columns.join(u'|'));
    }
    return rows;
}
