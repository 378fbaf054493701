// Where the main window was and how its lists were divided, remembered between starts in a section
// of its own of the settings file.
#pragma once

#include <QString>

class QMainWindow;
class QSplitter;

// Puts the window and the heights of the set list and the item list back as the settings file holds
// them; a file without them, or a place on no screen, leaves the window as it is.
void RestoreWindowPlacement(QMainWindow& window, QSplitter& setsSplitter, QSplitter& itemsSplitter,
                            const QString& settingsFile);
// Writes the window's place and size (the normal ones when maximized) and the two list heights into
// the settings file, touching nothing else in it. Raises Error when the file cannot be written.
void SaveWindowPlacement(const QMainWindow& window, const QSplitter& setsSplitter,
                         const QSplitter& itemsSplitter, const QString& settingsFile);
