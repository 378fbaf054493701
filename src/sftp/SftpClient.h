// SftpClient: a small blocking SFTP client on libssh: connects as OpenSSH's ssh would (agent, then
// key files, then a password or passphrase only when the caller can ask for one; host keys from
// known_hosts or a pinned fingerprint), and moves files with many requests in flight.
// Every call either succeeds or raises SftpError; every wait ends after TimeoutMs without progress.
#pragma once

#include "platform/Error.h"
#include "platform/TransferWatch.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class SourceFile;

class SftpError : public Error {
public:
    using Error::Error;
};

// The key a server showed: its type ("ssh-ed25519", ...) and SHA-256 fingerprint in the form
// `ssh-keygen -l` prints ("SHA256:" and unpadded base64).
struct SftpHostKey {
    QString Host;         // "host:port" as the error texts show it
    QString Type;
    QString Fingerprint;
};

// Raised by Connect when the server's host key is not accepted. Changed: known_hosts or the pin
// holds another key for this host; KnownFingerprint then names it.
class SftpHostKeyRefused : public SftpError {
public:
    SftpHostKeyRefused(const QString& message, SftpHostKey key, bool changed, QString known)
        : SftpError(message), Key(std::move(key)), Changed(changed), KnownFingerprint(std::move(known)) {}
    SftpHostKey Key;
    bool Changed;
    QString KnownFingerprint;
};

// Raised by Connect when every way of logging in was refused; the text names what was tried.
class SftpLoginRefused : public SftpError {
public:
    using SftpError::SftpError;
};

// One entry of a remote listing.
struct SftpListEntry {
    QString Name;          // bare name, exact bytes as PathFromBytes decodes them
    bool Folder = false;
    bool Link = false;     // a symbolic link (not followed)
    qint64 Size = -1;      // -1 when the server did not say
    QDateTime Modified;    // UTC, whole seconds; invalid when the server did not say
};

class SftpClient {
public:
    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    QString Host;
    quint16 Port = 22;
    QString User;           // empty: the user running the program
    int TimeoutMs = 30000;  // a wait without progress longer than this fails

    // Where known_hosts and the default keys (id_ed25519, id_ecdsa, id_rsa) are: ~/.ssh unless set.
    QString SshFolder;
    // One key file to log in with instead of the default keys of SshFolder.
    QString KeyFile;
    // The agent's socket: $SSH_AUTH_SOCK unless set; UseAgent false leaves the agent out.
    QString AgentSocket;
    bool UseAgent = true;
    // The one host key fingerprint accepted ("SHA256:..."), whatever known_hosts says of the host
    // (a key known_hosts holds for the host must still match).
    QString PinnedHostKey;
    // Asked when the host key is neither in known_hosts nor pinned; true accepts the key and pins
    // its fingerprint in PinnedHostKey. Without a question such a key is refused.
    std::function<bool(const SftpHostKey&)> TrustQuestion;
    // Asked for a password (no key was accepted) or a key file's passphrase; the prompt says which.
    // Nothing, or no question at all, means none is given. What it returns is never kept.
    std::function<std::optional<QString>(const QString& prompt)> SecretQuestion;

    // Connects, checks the host key, logs in and starts the SFTP subsystem. Raises
    // SftpHostKeyRefused before any credential is sent, SftpLoginRefused, or SftpError.
    void Connect();
    // True from a successful Connect until Disconnect or a failure that broke the connection.
    bool Connected() const;
    // The host key the server showed on the open connection (accepted).
    std::optional<SftpHostKey> ServerKey() const;
    // The login folder as the server names it.
    QString HomeFolder();
    // True when the server offers the SFTP extension name (as "posix-rename@openssh.com").
    bool Offers(const QString& extension) const;

    // Makes the folder path and every missing folder on the way (owner-only); folders there stay.
    // existing: a folder above path known to be there, whose part is not asked about again.
    void MakeFolders(const QString& path, const QString& existing = QString());
    // Uploads localPath to remotePath: written under a hidden temporary name in remotePath's folder,
    // synced where the server offers fsync@openssh.com, given the local file's modification time,
    // then renamed onto remotePath (posix-rename@openssh.com where offered, else remove + rename).
    // A failure or a stop leaves what was at remotePath as it was and removes the temporary file.
    // watch sees every buffer sent; when it says stop, TransferStopped is raised. sent (may be
    // empty) sees the bytes of every buffer as they go.
    void Put(const QString& localPath, const QString& remotePath, TransferWatch* watch = nullptr,
             const std::function<void(const char*, qint64)>& sent = {});
    // The same for a file already open; sends at most the size it had when it was opened.
    // temporaryName: the hidden bare name to write under (the caller's mark, so its leftovers can
    // be found); empty gives one of the process's own.
    // spareName: a second hidden name of the caller's: the rename of this upload goes together with
    // the opening of that name in the same folder, and the next Put into that folder writes there
    // instead of opening its own, one round trip less per file. A spare the next Put cannot use is
    // removed; Disconnect removes one that is left.
    void Put(SourceFile& file, const QString& remotePath, TransferWatch* watch = nullptr,
             const std::function<void(const char*, qint64)>& sent = {}, const QString& temporaryName = QString(),
             const QString& spareName = QString());
    // Downloads remotePath into the open descriptor fd, writing at offsets from 0; returns the
    // bytes written. watch as for Put.
    qint64 Get(const QString& remotePath, int fd, TransferWatch* watch = nullptr);
    // Downloads remotePath in order from its start, each buffer handed to sink; an exception from
    // sink ends the download and passes through. Returns the bytes read.
    qint64 Get(const QString& remotePath, const std::function<void(const char*, qint64)>& sink,
               TransferWatch* watch = nullptr);
    // The entries of a remote folder, "." and ".." left out.
    QList<SftpListEntry> List(const QString& path);
    // The entry of path (links not followed), or nothing when there is none.
    std::optional<SftpListEntry> Stat(const QString& path);
    // Sets the modification (and access) time of a remote file, whole seconds.
    void SetModified(const QString& path, const QDateTime& time);
    // Renames from onto to, replacing a file there (atomically where the server offers
    // posix-rename@openssh.com).
    void Rename(const QString& from, const QString& to);
    // Removes a file; RemoveFolder an empty folder.
    void Remove(const QString& path);
    void RemoveFolder(const QString& path);
    // Closes the connection.
    void Disconnect();

    struct Session;

private:
    // The session of a connected client; raises SftpError when there is none.
    Session& Live() const;
    std::unique_ptr<Session> session;
};
