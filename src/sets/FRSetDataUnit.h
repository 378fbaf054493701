// The backup set record (SetData), its items (ItemData) and the settings record (AppData).
// Records are plain values: copying a set copies its items and masks.
#pragma once

#include "sets/BoundedList.h"

#include <QString>
#include <QtGlobal>

inline constexpr int MaxSetItems = 4096;
inline constexpr int MaxSetMasks = 100;

// 1980-01-01 00:00 as days since 1899-12-30: the last-run time of a new set.
inline constexpr double NewSetLastRun = 29221.0;

// One file or directory of a set and the bytes the last run selected under it.
struct ItemData {
    QString Path;
    qint64 Size = 0;

    bool operator==(const ItemData&) const = default;
};

// The application settings: the temp directory.
struct AppData {
    QString TempPath;

    bool operator==(const AppData&) const = default;
};

using MaskList = BoundedList<QString, MaxSetMasks>;
using ItemList = BoundedList<ItemData, MaxSetItems>;

// One backup set. Option fields hold 0 or 1 (a hand-edited set file may hold other numbers).
class SetData {
public:
    QString Name;
    qint64 Size = 0;
    int Type = 0;            // 0 full, 1 incremental
    int Status = 0;
    double LastRun = 0.0;    // days since 1899-12-30, local time
    QString TargetPath;      // folder or ftp target, password in clear
    int TargetType = 0;      // 0 Single archive, 1 Multi (one target file per source file)
    int FullTargetPath = 0;  // 0 RelPath, 1 FullPath
    int UseTemp = 0;
    int Compress = 0;        // 0 Copy, 1 Zip
    int Timestamp = 0;
    int Newer = 0;           // 0 All, 1 only files newer than their target copy
    int OutOfDate = 0;       // a run met a file newer than LastRun; never stored

    ItemList Items;
    MaskList IncludeMasks;
    MaskList ExcludeMasks;
    MaskList CompressIncludeMasks;
    MaskList CompressExcludeMasks;

    int ItemCount() const { return Items.Count(); }
    int IncludeMaskCount() const { return IncludeMasks.Count(); }
    int ExcludeMaskCount() const { return ExcludeMasks.Count(); }
    int CompressIncludeMaskCount() const { return CompressIncludeMasks.Count(); }
    int CompressExcludeMaskCount() const { return CompressExcludeMasks.Count(); }

    // A set as the New command starts it: FullPath, Zip, TStamp, last run 1980-01-01.
    static SetData NewSet();

    bool operator==(const SetData&) const = default;
};
