// The file and folder pickers of the dialogs. A dialog holds its pickers as replaceable functions,
// so a test can stand in for the user; the defaults are Qt's own file dialogs.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Asks for one folder; returns it with native separators, or an empty text when cancelled.
using FolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;
// Asks for one or more files; returns their full names in the order chosen, none when cancelled.
using FilesPicker = std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)>;

// The paths on disk a path picked in Qt's dialogs stands for, with their exact bytes (the picked
// text itself when nothing matches, so the run names it as not found); none for an empty text.
QStringList ExactPicked(const QString& picked);

// The folder picker: Qt's directory dialog, so a folder is chosen by selecting it.
QString PickFolder(QWidget* parent, const QString& title, const QString& startFolder);
// The files picker: Qt's open-file dialog with several files allowed.
QStringList PickFiles(QWidget* parent, const QString& title, const QString& filter);
