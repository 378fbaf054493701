#include "ui/Pickers.h"

#include "platform/FileServices.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFileDialog>

QString PickFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    // With nothing chosen yet a picker starts in the user's home, not in the program's folder.
    const QString picked =
        QFileDialog::getExistingDirectory(parent, title, startFolder.isEmpty() ? QDir::homePath() : startFolder);
    return ToNativeSeparators(ExactPicked(picked).value(0, picked));
}

QStringList PickFiles(QWidget* parent, const QString& title, const QString& filter)
{
    QStringList files;
    for (const QString& picked : QFileDialog::getOpenFileNames(parent, title, QDir::homePath(), filter))
        files += ExactPicked(picked);
    for (QString& file : files)
        file = ToNativeSeparators(file);
    return files;
}

QStringList ExactPicked(const QString& picked)
{
    if (picked.isEmpty())
        return {};
    // Qt shows a name that is not UTF-8 with replacement characters, which would name no file; the
    // name on disk is found again. Two names that look alike both come back.
    const QStringList exact = ExactPaths(picked);
    return exact.isEmpty() ? QStringList{picked} : exact;
}
