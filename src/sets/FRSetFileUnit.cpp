/*
 * Converts a backup set between its SetData record and its ini file. Options lie in one section,
 * each item has a numbered section of its own, and each of the four mask lists has a section with
 * numbered keys. Numbers start at 0 and reading a list stops at the first one missing, so
 * WriteSetFile numbers without gaps and removes what a longer list left behind. Tables of member
 * pointers let reading and writing share the key names of masks and retention rules. The password
 * in an ftp target passes through ScramblePasswordSpan in both directions, so it is in clear in
 * the record and altered in the file.
 */
#include "sets/FRSetFileUnit.h"

#include "platform/DateTimeText.h"
#include "platform/IniFile.h"
#include "platform/PathText.h"

#include <algorithm>

namespace {

const QString Options = QStringLiteral("setoptions");

// Ties an ini section to the SetData member that holds its masks. Both directions walk the same
// table, so a further mask list needs a row here and no new loop.
struct MaskSection {
    const char* name;
    MaskList SetData::*masks;
};

// These names are part of the file format: after a renaming, masks stored under the old section
// would no longer be found.
const MaskSection MaskSections[] = {
    {"includemask", &SetData::IncludeMasks},
    {"excludemask", &SetData::ExcludeMasks},
    {"compressincludemask", &SetData::CompressIncludeMasks},
    {"compressexcludemask", &SetData::CompressExcludeMasks},
};

QString ItemSection(int number)
{
    return QStringLiteral("path") + QString::number(number);
}

QString MaskKey(int number)
{
    return QStringLiteral("mask") + QString::number(number);
}

// The characters that ScramblePasswordSpan must neither change nor produce. ':' and '@' mark where
// the password begins and ends, and a control character such as a line break would break up the
// ini line.
bool IsDelimiterOrControl(char16_t c)
{
    return c == u':' || c == u'@' || c < 0x20 || c == 0x7f;
}

// Only a set with a failure command holds the key.
void WriteOnFailure(IniFile& file, const SetData& set)
{
    // The file may still hold the command from an earlier save. Without the deletion a command the
    // user has cleared would come back at the next load.
    if (!set.OnFailure.isEmpty())
        file.WriteString(Options, QStringLiteral("onfailure"), set.OnFailure);
    else if (file.ValueExists(Options, QStringLiteral("onfailure")))
        file.DeleteKey(Options, QStringLiteral("onfailure"));
}

// The SSH keys of an sftp target: where its login key is and which host key is pinned; keys only
// when set, after every other key of the set.
void WriteSftpKeys(IniFile& file, const SetData& set)
{
    for (const auto& [key, value] : {std::pair{QStringLiteral("sftpkey"), set.SftpKey},
                                     std::pair{QStringLiteral("sftphostkey"), set.SftpHostKey}}) {
        if (!value.isEmpty())
            file.WriteString(Options, key, value);
        else if (file.ValueExists(Options, key))
            file.DeleteKey(Options, key);
    }
}

// An s3 target's keys, after the others; each is written only when it says more than its default.
void ReadS3Keys(const IniFile& file, SetData& set)
{
    set.S3Http = file.ReadInteger(Options, QStringLiteral("s3http"), 0);
    set.S3Region = file.ReadString(Options, QStringLiteral("s3region"), QString());
    set.S3Profile = file.ReadString(Options, QStringLiteral("s3profile"), QString());
    set.S3Cert = file.ReadString(Options, QStringLiteral("s3cert"), QString());
}

void WriteS3Keys(IniFile& file, const SetData& set)
{
    // Tested against 0 rather than 1, so another number from a hand-edited file survives a load
    // and a save.
    if (set.S3Http != 0)
        file.WriteInteger(Options, QStringLiteral("s3http"), set.S3Http);
    else if (file.ValueExists(Options, QStringLiteral("s3http")))
        file.DeleteKey(Options, QStringLiteral("s3http"));
    for (const auto& [key, value] : {std::pair{QStringLiteral("s3region"), set.S3Region},
                                     std::pair{QStringLiteral("s3profile"), set.S3Profile},
                                     std::pair{QStringLiteral("s3cert"), set.S3Cert}}) {
        if (!value.isEmpty())
            file.WriteString(Options, key, value);
        else if (file.ValueExists(Options, key))
            file.DeleteKey(Options, key);
    }
}

// The retention rules: keys only for rules that are on, so a set without rules keeps its file as it was.
const struct {
    const char* Key;
    // Applied as set.*Field, which lets one loop serve all the rules.
    int SetData::*Field;
} RetentionKeys[] = {{"keeplast", &SetData::KeepLast}, {"keepdaily", &SetData::KeepDaily},
                     {"keepweekly", &SetData::KeepWeekly}, {"keepmonthly", &SetData::KeepMonthly}};

void ReadRetention(const IniFile& file, SetData& set)
{
    // A negative number counts as no rule: keepdaily=-3 is read as 0, and the next save then
    // deletes the key.
    for (const auto& rule : RetentionKeys)
        set.*rule.Field = std::max(0, file.ReadInteger(Options, QString::fromLatin1(rule.Key), 0));
}

void WriteRetention(IniFile& file, const SetData& set)
{
    for (const auto& rule : RetentionKeys) {
        const QString key = QString::fromLatin1(rule.Key);
        if (set.*rule.Field > 0)
            file.WriteInteger(Options, key, set.*rule.Field);
        else if (file.ValueExists(Options, key))
            file.DeleteKey(Options, key);
    }
}

} // namespace

// The last backup's outcome: four keys after the set's other keys, written once a backup has run.
const QString LastBackupOutcomeKey = QStringLiteral("lastbackupoutcome");
const QString LastBackupTimeKey = QStringLiteral("lastbackuputc");
const QString LastBackupFailuresKey = QStringLiteral("lastbackupfailures");
const QString LastBackupFirstFailureKey = QStringLiteral("lastbackupfirstfailure");

static void ReadBackupOutcome(const IniFile& file, BackupOutcome& outcome)
{
    // Cleared first, so a record that is read into again keeps nothing of its former outcome when
    // the file has none.
    outcome = BackupOutcome{};
    outcome.Outcome = file.ReadString(Options, LastBackupOutcomeKey, QString());
    // The outcome key decides for all four: without it the time, the count and the failure text
    // are not looked at and keep their defaults.
    if (outcome.Outcome.isEmpty())
        return;
    // A missing or unreadable time becomes 0.0 and the rest of the outcome is still read.
    outcome.Time = UtcTextToDateTime(file.ReadString(Options, LastBackupTimeKey, QString())).value_or(0.0);
    outcome.Failures = file.ReadInteger(Options, LastBackupFailuresKey, 0);
    outcome.FirstFailure = file.ReadString(Options, LastBackupFirstFailureKey, QString());
}

static void WriteBackupOutcome(IniFile& file, const BackupOutcome& outcome)
{
    // An empty outcome leaves the four keys in the file as they are; unlike the other optional
    // keys, they are not deleted here.
    if (outcome.Outcome.isEmpty())
        return;
    file.WriteString(Options, LastBackupOutcomeKey, outcome.Outcome);
    file.WriteString(Options, LastBackupTimeKey, DateTimeToUtcText(outcome.Time));
    file.WriteInteger(Options, LastBackupFailuresKey, outcome.Failures);
    // One line in the file: a failure text never carries a line break into the next key.
    QString first = outcome.FirstFailure;
    // Each character is replaced on its own, so a CR LF pair becomes two spaces.
    first.replace(u'\n', u' ').replace(u'\r', u' ');
    file.WriteString(Options, LastBackupFirstFailureKey, first);
}

void ReadSetFile(const QString& path, SetData& set)
{
    ReadSetFile(IniFile(path), set);
}

// Fills set from an ini file already loaded, which lets LoadAllSets check the name and read the
// set from one IniFile. Absent keys take the defaults given here. Items and masks are appended to
// the lists without clearing them, so the caller must pass a fresh SetData, or the old entries
// stay in front of the new ones. OutOfDate is not touched.
void ReadSetFile(const IniFile& file, SetData& set)
{
    set.Name = file.ReadString(Options, QStringLiteral("name"), ListSentinel);
    set.Size = file.ReadInt64(Options, QStringLiteral("size"), 0);
    set.Type = file.ReadInteger(Options, QStringLiteral("type"), 0);
    set.Newer = file.ReadInteger(Options, QStringLiteral("newer"), 0);
    // WriteSetFile stores no status, so a loaded set starts at 0.
    set.Status = 0;
    // The UTC form reads the same under every locale; the locale's text is read where it is missing.
    auto lastRun = UtcTextToDateTime(file.ReadString(Options, QStringLiteral("lastrunutc"), QString()));
    if (!lastRun)
        lastRun = TextToDateTime(file.ReadString(Options, QStringLiteral("lastrun"), ListSentinel));
    // When neither text can be converted, the set gets the last-run time of a new set instead of
    // failing to load.
    set.LastRun = lastRun.value_or(NewSetLastRun);
    set.TargetPath = file.ReadString(Options, QStringLiteral("targetpath"), ListSentinel);
    // Turns the stored password back into clear text; the same call altered it when the set was
    // saved.
    ScramblePasswordSpan(set.TargetPath);
    set.TargetPath = ToNativeSeparators(set.TargetPath);
    set.TargetType = file.ReadInteger(Options, QStringLiteral("targettype"), 0);
    set.FullTargetPath = file.ReadInteger(Options, QStringLiteral("fulltargetpath"), 0);
    set.UseTemp = file.ReadInteger(Options, QStringLiteral("usetemp"), 0);
    // The one option here whose absence means 1: a file without the key is a Zip set.
    set.Compress = file.ReadInteger(Options, QStringLiteral("compress"), 1);
    set.Timestamp = file.ReadInteger(Options, QStringLiteral("timestamp"), 0);
    // A file without the key is read as plain FTP, although NewSet starts a set with TLS required.
    set.FtpTls = file.ReadInteger(Options, QStringLiteral("ftptls"), 0);
    set.FtpCert = file.ReadString(Options, QStringLiteral("ftpcert"), QString());
    set.Verify = file.ReadInteger(Options, QStringLiteral("verify"), 0);
    set.Encrypt = file.ReadInteger(Options, QStringLiteral("encrypt"), 0);
    set.PasswordFile = file.ReadString(Options, QStringLiteral("passwordfile"), QString());
    set.PasswordCommand = file.ReadString(Options, QStringLiteral("passwordcommand"), QString());
    ReadBackupOutcome(file, set.LastBackup);
    set.OnFailure = file.ReadString(Options, QStringLiteral("onfailure"), QString());
    set.SftpKey = file.ReadString(Options, QStringLiteral("sftpkey"), QString());
    set.SftpHostKey = file.ReadString(Options, QStringLiteral("sftphostkey"), QString());
    ReadS3Keys(file, set);
    ReadRetention(file, set);

    for (int n = 0; n < MaxSetItems; ++n) {
        const QString section = ItemSection(n);
        const QString path = file.ReadString(section, QStringLiteral("path"), ListSentinel);
        // The first missing number ends the list: with path0, path1 and path3 in the file, path3
        // is not read.
        if (path == ListSentinel)
            break;
        // The loop runs at most MaxSetItems times, which is also the capacity of the list, so on a
        // fresh set Append has room for each item.
        set.Items.Append({ToNativeSeparators(path), file.ReadInt64(section, QStringLiteral("size"), 0)});
    }
    for (const MaskSection& list : MaskSections) {
        const QString section = QString::fromLatin1(list.name);
        for (int n = 0; n < MaxSetMasks; ++n) {
            const QString mask = file.ReadString(section, MaskKey(n), ListSentinel);
            // Each mask list ends at its own first gap, so an absent section simply gives an empty
            // list.
            if (mask == ListSentinel)
                break;
            (set.*list.masks).Append(mask);
        }
    }
}

// Works on the ini file as it already stands at path, which is why values that are now empty and
// list entries that are now surplus have to be removed explicitly. The record itself is not
// changed.
void WriteSetFile(const QString& path, const SetData& set)
{
    IniFile file(path);
    // Only this copy is altered; the set in memory keeps its password in clear for further use.
    QString storedTarget = set.TargetPath;
    ScramblePasswordSpan(storedTarget);

    file.WriteString(Options, QStringLiteral("name"), set.Name);
    file.WriteInteger(Options, QStringLiteral("size"), set.Size);
    file.WriteInteger(Options, QStringLiteral("type"), set.Type);
    file.WriteInteger(Options, QStringLiteral("newer"), set.Newer);
    // The last run is stored twice. ReadSetFile prefers the UTC text and needs this one only where
    // that is missing or unreadable.
    file.WriteString(Options, QStringLiteral("lastrun"), DateTimeToText(set.LastRun));
    file.WriteString(Options, QStringLiteral("lastrunutc"), DateTimeToUtcText(set.LastRun));
    file.WriteString(Options, QStringLiteral("targetpath"), storedTarget);
    file.WriteInteger(Options, QStringLiteral("targettype"), set.TargetType);
    file.WriteInteger(Options, QStringLiteral("fulltargetpath"), set.FullTargetPath);
    file.WriteInteger(Options, QStringLiteral("usetemp"), set.UseTemp);
    file.WriteInteger(Options, QStringLiteral("compress"), set.Compress);
    file.WriteInteger(Options, QStringLiteral("timestamp"), set.Timestamp);
    file.WriteInteger(Options, QStringLiteral("verify"), set.Verify);
    file.WriteInteger(Options, QStringLiteral("ftptls"), set.FtpTls);
    // Only a set that has pinned a certificate holds the key.
    if (!set.FtpCert.isEmpty())
        file.WriteString(Options, QStringLiteral("ftpcert"), set.FtpCert);
    else if (file.ValueExists(Options, QStringLiteral("ftpcert")))
        file.DeleteKey(Options, QStringLiteral("ftpcert"));
    file.WriteInteger(Options, QStringLiteral("encrypt"), set.Encrypt);
    // Where the password comes from, never the password: keys only when set.
    for (const auto& [key, value] : {std::pair{QStringLiteral("passwordfile"), set.PasswordFile},
                                     std::pair{QStringLiteral("passwordcommand"), set.PasswordCommand}}) {
        if (!value.isEmpty())
            file.WriteString(Options, key, value);
        else if (file.ValueExists(Options, key))
            file.DeleteKey(Options, key);
    }

    WriteBackupOutcome(file, set.LastBackup);
    WriteOnFailure(file, set);
    WriteSftpKeys(file, set);
    WriteS3Keys(file, set);
    WriteRetention(file, set);

    // If a set shrinks from five items to two, path0 and path1 are overwritten here and path2 to
    // path4 erased by the next loop, which stops at the absent path5. A path2 left behind would
    // return as an item at the next load.
    for (int n = 0; n < set.ItemCount(); ++n) {
        file.WriteString(ItemSection(n), QStringLiteral("path"), set.Items[n].Path);
        file.WriteInteger(ItemSection(n), QStringLiteral("size"), set.Items[n].Size);
    }
    // Old entries numbered on from the new count are stale; the first gap ends them.
    for (int n = set.ItemCount(); n < MaxSetItems && file.SectionExists(ItemSection(n)); ++n)
        file.EraseSection(ItemSection(n));

    for (const MaskSection& list : MaskSections) {
        const QString section = QString::fromLatin1(list.name);
        const MaskList& masks = set.*list.masks;
        for (int n = 0; n < masks.Count(); ++n)
            file.WriteString(section, MaskKey(n), masks[n]);
        // Masks of one list share a section, so surplus ones go key by key. From three masks down
        // to one, mask1 and mask2 are deleted and the absent mask3 ends the loop.
        for (int n = masks.Count(); n < MaxSetMasks && file.ValueExists(section, MaskKey(n)); ++n)
            file.DeleteKey(section, MaskKey(n));
    }
    file.Save();
}

void ScramblePasswordSpan(QString& text)
{
    const TextSpan span = PasswordSpan(text);
    for (qsizetype i = span.Start; i < span.Start + span.Length; ++i) {
        const char16_t c = text[i].unicode();
        // Only the low byte changes, so the halves of a surrogate pair stay within their ranges.
        const char16_t flipped = c ^ 0x80;
        // Both values are tested so that the two directions decide alike. U+00BA would become ':'
        // (0x3A) and is left alone, just as ':' itself is. Without the second test a new delimiter
        // could appear, and the next call would find a different span.
        if (!IsDelimiterOrControl(c) && !IsDelimiterOrControl(flipped))
            text[i] = QChar(flipped);
    }
}

QString ReplaceChar(const QString& text, QChar from, QChar to)
{
    // QString::replace changes the string it is called on, so the caller's text is copied first.
    QString result = text;
    result.replace(from, to);
    return result;
}
