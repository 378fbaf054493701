// The images of the main window's actions (ImageList1: ten images, indexes 0 to 9) and the program's
// icon. Qt's standard icons where one fits, small SVG drawings of our own where none does.
#pragma once

#include <QIcon>

inline constexpr int ImageList1Count = 10;

// The image at index: 0 New, 1 Backup, 2 Abort, 3 Calculate Size, 4 Edit, 5 Delete, 6 Help, 7 Cut,
// 8 Copy, 9 Paste. A null icon for an index outside 0 to 9.
QIcon ImageList1(int index);

// The program's own icon (window and desktop).
QIcon ProgramIcon();
