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

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

class TargetError : public Error {
public:
    TargetError(const QString& message, TargetFault fault) : Error(message), Fault(fault) {}
    TargetFault Fault;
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
    std::optional<FileTimeNs> Modified;  // as the store keeps it (see Precision)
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
    QString Host;             // "host:port"
    QString Type;             // key type, or the certificate's subject
    QString Fingerprint;      // "SHA256:..." for host keys; the certificate's SHA-256 hex
    QString PinnedBefore;     // the pinned fingerprint it differs from; empty when none was pinned
};

// Called with each buffer as it is sent or received.
using TargetBytes = std::function<void(const char* data, qint64 size)>;

class Target {
public:
    virtual ~Target() = default;

    // The target as a log line may name it: never a password.
    virtual QString Shown() const = 0;
    // Connects (a remote store) or checks the base folder is there (local); raises TargetError.
    // A peer that is neither trusted nor pinned is put to Question when there is one; without one
    // (unattended runs) it is refused.
    virtual void Open() = 0;
    // Ends the connection; safe to call twice, never throws.
    virtual void Close() = 0;
    // The peer of the open connection, when the store has one that proves itself.
    virtual std::optional<PeerProof> Peer() const { return std::nullopt; }

    // Makes folder and every missing folder above it (stores without folders do nothing).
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
    // The files and folders below folder, each folder before its content; recursive goes all the
    // way down. A folder that is not there gives an empty list.
    virtual std::vector<TargetEntry> List(const QString& folder, bool recursive) = 0;
    // The entry at path, or nothing when there is none.
    virtual std::optional<TargetEntry> Stat(const QString& path) = 0;
    // Removes a file, or an empty folder.
    virtual void Remove(const QString& path) = 0;
    // The store's checksum of path, when it offers one.
    virtual std::optional<TargetHash> Hash(const QString& path) { (void)path; return std::nullopt; }
    virtual TimePrecision Precision() const = 0;

    // Asked (by the window only) about a peer that is neither trusted nor pinned, or changed;
    // true trusts it, and PinnedProof() then holds what the set should pin.
    std::function<bool(const PeerProof&)> Question;
    // Asked (by the window only) for a password or passphrase the store needs; never kept.
    std::function<std::optional<QString>(const QString& prompt)> SecretQuestion;
    // What the set should pin after the user trusted a peer; empty when nothing changed.
    virtual QString PinnedProof() const { return QString(); }
    // Told the temporary name of each put before its first byte goes, and again (cleared) once it
    // is renamed or removed, so a killed run's leftovers can be found by the next one.
    std::function<void(const QString& path, bool started)> TemporaryNamed;
};

// The one place that reads a set's target text: the store it names, not yet open.
std::unique_ptr<Target> OpenTarget(const SetData& set);
