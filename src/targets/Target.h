// Target: a place that holds backups (a local folder, an FTP server, an SSH server, an object
// store) as a run, verify and restore use it, and nothing of how the store does it.
//
// Paths are relative to the set's target folder (its base): '/'-separated, no leading '/', ""
// is the base itself. Every call either succeeds or raises TargetError; a transfer that its watch
// stopped raises TransferStopped, and only that: a stop is never a failed file.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/TransferWatch.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RunRecord;
class SetData;

// Why a target call failed, so a run can tell a broken connection (fail fast, once) from a file
// the store refused (that file fails, the run goes on).
enum class TargetFault {
    Unreachable,   // no connection, or it broke: the run cannot go on with this target
    PeerRefused,   // the peer's certificate or host key was not accepted
    LoginRefused,  // the user, password or key was not accepted
    Missing,       // the path does not exist
    Refused,       // the store refused this one operation (no room, no right, bad name)
};

// Message() is the line a run logs for it, in the store's words; More holds the lines that follow
// it (where a complete upload was left, say).
class TargetError : public Error {
public:
    TargetError(const QString& message, TargetFault fault, QStringList more = {})
        : Error(message), Fault(fault), More(std::move(more)) {}
    TargetFault Fault;
    QStringList More;
};

// How exactly a store keeps a file's modification time; decides what Newer and verify may compare.
enum class TimePrecision {
    Exact,       // nanoseconds, as the local file system keeps them
    HundredNs,   // 100 ns steps
    Seconds,     // whole seconds (SFTP, S3's x-amz-meta-mtime)
    UploadTime,  // the store keeps when the file arrived, not the file's own time (FTP)
};

// One file or folder of a listing.
struct TargetEntry {
    QString Path;             // relative to the base, as above
    bool Folder = false;
    qint64 Size = -1;         // -1 when the store did not say
    std::optional<FileTimeNs> Modified;  // as the store keeps it (see Precision); a link's own time
    // A folder of a recursive listing that could not be read (whole), and why: what lies below it
    // is missing from the listing.
    QString Problem;
    // Neither a file nor a folder (only a folder of this computer lists these): a symbolic link
    // (Link), a device, FIFO or socket, or an entry that could not be read (Problem says why).
    // Nothing is read through it; it is listed so that a reader of backups can name it.
    bool Other = false;
    bool Link = false;
    std::optional<unsigned> Mode;  // a file's permission bits, where the store keeps them
};

// A checksum the store computed of one of its files.
struct TargetHash {
    QString Algorithm;        // "SHA-256", "SHA-1", "MD5" or "CRC32"
    QString Hex;              // lower case
};

// What the peer proved about itself, for the window to show and the set to pin: a server
// certificate for FTP over TLS, a host key for SFTP.
struct PeerProof {
    QString Kind;             // "certificate" or "host key"
    QString Server;           // what a question calls the peer: "FTP server", "S3 store", "SSH server"
    QString Host;             // "host:port"
    QString Type;             // key type, or the certificate's subject
    QString Fingerprint;      // "SHA256:..." for host keys; the certificate's SHA-256 hex
    QString PinnedBefore;     // the pinned fingerprint it differs from; empty when none was pinned
    // A certificate's own details (empty for a host key).
    QString Issuer;
    QDateTime ValidFrom;      // UTC
    QDateTime ValidUntil;     // UTC
    QString Problem;          // why the system does not trust it, in the TLS library's words
};

// Called with each buffer as it is sent or received.
using TargetBytes = std::function<void(const char* data, qint64 size)>;

class Target {
public:
    virtual ~Target() = default;

    // The target as a log line may name it ("the FTP server", a folder): never a password.
    virtual QString Shown() const = 0;
    // A path below the base as a log line names it: the whole path in the store.
    virtual QString ShownPath(const QString& path) const { return path; }
    // The base as a folder of this computer, for a store that is one: archives are then built in
    // place and renamed, and files read where they lie. Empty for any other store.
    virtual QString LocalFolder() const { return QString(); }
    // Every wait on the store ends after this many milliseconds (stores without waits ignore it).
    virtual void SetTimeout(int ms) { (void)ms; }
    // Connects (a remote store) or checks the base folder is there (local); raises TargetError.
    // A peer that is neither trusted nor pinned is put to Question when there is one; without one
    // (unattended runs) it is refused.
    virtual void Open() = 0;
    // What Open did that a job should say in its log (a killed run's unfinished uploads aborted);
    // empty when nothing.
    virtual QStringList Told() const { return {}; }
    // Ends the connection; safe to call twice. Raises TargetError when the peer did not take the
    // goodbye (the connection is closed all the same); destructors close without a word.
    virtual void Close() = 0;
    // The peer of the open connection, when the store has one that proves itself.
    virtual std::optional<PeerProof> Peer() const { return std::nullopt; }

    // Makes folder and every missing folder above it (stores without folders do nothing). "" is the
    // base: a remote store makes its path below the login folder; a local folder is the user's and
    // is made only on the way to a folder below it.
    virtual void MakeFolders(const QString& folder) = 0;
    // Puts file under path so that a cut transfer never harms what is there: the new file takes
    // the name only once complete (temporary name and rename, or the store's own atomic put).
    // Sends at most the size file had when it was opened; sent sees every buffer.
    virtual void Put(SourceFile& file, const QString& path, TransferWatch* watch,
                     const TargetBytes& sent = {}) = 0;
    // The same for a file built by the run itself (an archive in the temp folder); removeSource
    // lets a store on the same file system rename it rather than copy it.
    virtual void PutFile(const QString& localPath, const QString& path, bool removeSource,
                         TransferWatch* watch, const TargetBytes& sent = {}) = 0;
    // Reads path from its start, each buffer handed to sink; an exception from sink ends the read
    // and passes through.
    virtual void Read(const QString& path, const TargetBytes& sink, TransferWatch* watch) = 0;
    // Reads path into the local file localPath (created or replaced, owner only); on failure the
    // local file is removed.
    virtual void Fetch(const QString& path, const QString& localPath, TransferWatch* watch);
    // The files and folders below folder, each folder before its content; recursive goes all the
    // way down. A folder that is not there gives an empty list.
    virtual std::vector<TargetEntry> List(const QString& folder, bool recursive) = 0;
    // The entry at path, or nothing when there is none.
    virtual std::optional<TargetEntry> Stat(const QString& path) = 0;
    // Removes a file, or an empty folder.
    virtual void Remove(const QString& path) = 0;
    // The store's checksum of path, when it offers one.
    virtual std::optional<TargetHash> Hash(const QString& path) { (void)path; return std::nullopt; }
    // The algorithm Hash answers in first; empty when the store offers no checksum.
    virtual QString HashAlgorithm() { return QString(); }
    virtual TimePrecision Precision() const = 0;
    // How many connections of its own a run may keep open to the store at once, each with a small
    // upload under way: more hide the round trips each file waits on. 1 for a store that gains
    // nothing from more, or whose server counts logins.
    virtual int TransfersAtOnce() const { return 1; }
    // Removes the temporary files that a job marked tag, which did not end, left in folder (as the
    // record names it: WillWriteIn or WillUploadIn of RunRecord). Returns how many went. Raises
    // TargetError; Unreachable when the store can no longer be asked.
    virtual int RemoveLeftovers(const QString& folder, const QByteArray& tag) { (void)folder; (void)tag; return 0; }

    // Asked (by the window only) about a peer that is neither trusted nor pinned, or changed;
    // true trusts it, and PinTo() then writes what the set should pin.
    std::function<bool(const PeerProof&)> Question;
    // Asked (by the window only) for a password or passphrase the store needs; never kept.
    std::function<std::optional<QString>(const QString& prompt)> SecretQuestion;
    // Writes into set what it should pin after the user trusted a peer (its own key of the set).
    virtual void PinTo(SetData& set) const { (void)set; }
    // Where the job records the temporary names of its puts before their first byte goes, so the
    // next job of the set finds a killed one's leftovers (may be null: names then carry the
    // process id and nothing is recorded).
    RunRecord* Record = nullptr;
};

// The one place that reads a set's target text: the store it names, not yet open.
std::unique_ptr<Target> OpenTarget(const SetData& set);
