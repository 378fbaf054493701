// The backup set record (SetData), its items (ItemData) and the settings record (AppData).
// Records are plain values: copying a set copies its items and masks.
#pragma once

#include "sets/BoundedList.h"

#include <QString>
#include <QStringList>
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

// How a set's last backup ended, kept in its set file so the window shows it after a restart and
// after an unattended run. Outcome is empty for a set never backed up since this was kept.
struct BackupOutcome {
    QString Outcome;       // "completed", "completedwithfailures", "stopped" or "failed"
    double Time = 0.0;     // when the run ended: days since 1899-12-30, local time
    int Failures = 0;      // files not backed up
    QString FirstFailure;  // the first "!!!" line of the run, without the set's name

    bool operator==(const BackupOutcome&) const = default;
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
    int FtpTls = 0;          // 0 plain FTP, 1 FTP over TLS required (ftp targets only)
    QString FtpCert;         // the pinned SHA-256 fingerprint of the FTP server's certificate
    int Verify = 0;          // 1: a backup run reads back what it delivered
    int Encrypt = 0;         // 1: every archive entry is encrypted (zip only)
    QString PasswordFile;    // where the archive password is read from (first line), or empty
    QString PasswordCommand; // a command that prints the archive password, or empty
    BackupOutcome LastBackup;  // how the last backup ended (Calculate Size leaves it alone)
    QString OnFailure;       // the user's command after a failed unattended run (empty: none)
    QString SftpKey;         // the key file an sftp target logs in with; empty: the agent, then ~/.ssh
    QString SftpHostKey;     // the pinned host key of the sftp target ("SHA256:..."), or empty
    // An s3:// target's store: the keys themselves come from the environment or ~/.aws/credentials.
    int S3Http = 0;          // 1: the store is reached over plain HTTP (data in clear)
    QString S3Region;        // the region requests are signed for; empty: us-east-1
    QString S3Profile;       // the profile of ~/.aws/credentials; empty: default
    QString S3Cert;          // the pinned SHA-256 fingerprint of a self-signed store's certificate
    // Retention of timestamped backups (0: no such rule; all 0: every backup is kept).
    int KeepLast = 0;        // the newest N backups
    int KeepDaily = 0;       // the newest backup of each of the last N days with backups
    int KeepWeekly = 0;      // ... of each of the last N weeks
    int KeepMonthly = 0;     // ... of each of the last N months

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

    // A set as the New command starts it: FullPath, Zip, TStamp, FTP over TLS, last run 1980-01-01.
    static SetData NewSet();

    bool operator==(const SetData&) const = default;
};

// The password span of an ftp target: the characters before its first '@', back to but not including
// the nearest ':' before it, or back to the start. When the user name holds an '@', the span is the
// password as the target is split for connecting: after the ':' that ends the user name, up to the
// '@' that begins the host. Length 0 when the text holds no "ftp:" or no '@', and for an sftp
// target (one that begins with "sftp:"), which never holds a password.
struct TextSpan {
    qsizetype Start = 0;
    qsizetype Length = 0;
};
TextSpan PasswordSpan(const QString& text);

// Row texts of the set list. An option field holding neither 0 nor 1 shows as its number.
// "Full" or "Inc".
QString TypeText(const SetData& set);
// Six words joined by ",": Single/Multi, All/Newer, Copy/Zip, RelPath/FullPath, NoTStamp/TStamp,
// NoTempDir/TempDir.
QString TargetOptionsText(const SetData& set);
// TargetPath with each character of an ftp target's password span shown as '*'.
QString ShownTargetPath(const SetData& set);
// Size in decimal without separators.
QString SizeText(const SetData& set);
// LastRun as a date-time text of the locale.
QString LastRunText(const SetData& set);
// The texts of the columns Set Name, Size, Type, Status, Last Run, Target Path, Target Options.
QStringList SetRowTexts(const SetData& set);
