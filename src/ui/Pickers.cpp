#include "ui/Pickers.h"

#include "platform/PathText.h"

#include <QFileDialog>

QString PickFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    // Qt hands back '/' on every system; the sets hold paths with the platform separator.
    return ToNativeSeparators(QFileDialog::getExistingDirectory(parent, title, startFolder));
}

QStringList PickFiles(QWidget* parent, const QString& title, const QString& filter)
{
    QStringList files = QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    for (QString& file : files)
        file = ToNativeSeparators(file);
    return files;
}
