// FtpClient: a small blocking FTP client on Qt Network: login (plain, or explicit FTP over TLS),
// folders, uploads, downloads, listings, sizes, checksums, renames and deletions.
// Every call either succeeds or raises FtpError; every wait ends after TimeoutMs.
#pragma once

#include "ftp/FtpCertificate.h"
#include "platform/Error.h"
#include "platform/TransferWatch.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SourceFile;

class FtpError : public Error {
public:
    using Error::Error;
};

// Raised by Connect when TLS is required and the server refuses AUTH TLS; nothing but the greeting
// and AUTH TLS was exchanged, so neither the user name nor the password left this computer.
class FtpTlsRefused : public FtpError {
public:
    using FtpError::FtpError;
};

// Raised by Connect when the server's certificate is not accepted: neither trusted by the system
// nor pinned (and not trusted on being asked), or different from the pinned one.
class FtpCertificateRefused : public FtpError {
public:
    FtpCertificateRefused(const QString& message, FtpCertificate certificate, bool changed)
        : FtpError(message), Certificate(std::move(certificate)), Changed(changed) {}
    FtpCertificate Certificate;
    bool Changed;  // a pinned fingerprint was set and the server showed another certificate
};

// One entry of a remote listing.
struct FtpListEntry {
    QString Name;          // bare name, exact bytes as PathFromBytes decodes them
    bool Folder = false;
    qint64 Size = -1;      // -1 when the server did not say
    QDateTime Modified;    // UTC; invalid when the server did not say
};

// A checksum the server computed of a remote file.
struct FtpHash {
    QString Algorithm;     // "SHA-256", "SHA-1", "MD5" or "CRC32"
    QString Hex;           // lower-case hexadecimal
};

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    QString Host;
    quint16 Port = 21;
    QString User;
    QString Password;     // never written to an error text
    int TimeoutMs = 30000;

    // FTP over TLS: AUTH TLS before the login (TLS 1.2 or newer), PBSZ 0 and PROT P after it, and
    // every data connection encrypted, resuming the control connection's TLS session.
    bool UseTls = false;
    // The SHA-256 fingerprint of the one certificate accepted (any case, with or without ':').
    // When set, only that certificate is accepted, trusted by the system or not.
    QString PinnedFingerprint;
    // Asked when a certificate is neither trusted by the system nor pinned, or differs from the
    // pinned one (then its PinnedBefore holds the old fingerprint); true accepts it and pins it in
    // PinnedFingerprint. Without a question such a certificate is refused.
    std::function<bool(const FtpCertificate&)> TrustQuestion;

    // Connects to Host:Port and logs in: greeting, (AUTH TLS and the handshake,) USER, PASS when
    // asked for, (PBSZ 0, PROT P,) TYPE I, SYST. Raises FtpTlsRefused or FtpCertificateRefused
    // before USER is sent when TLS cannot be had.
    void Connect();
    // True from a successful Connect until Quit, Disconnect or a failure that broke the connection.
    bool Connected() const;
    // PWD: the current remote folder as the server names it ('/' between folders).
    QString CurrentDir();
    // CWD; a path's platform separators are sent as '/'.
    void ChangeDir(const QString& path);
    // MKD in the current remote folder.
    void MakeDir(const QString& name);
    // STOR of a local file under name in the current remote folder, replacing what is there.
    // Active mode first; when PORT is refused or the server never connects, once more in passive
    // mode. watch sees every block sent; when it says stop, the transfer is aborted and
    // TransferStopped raised. sent (may be empty) sees the bytes of every block as it goes, so a
    // checksum of what was sent needs no second read of the file.
    void Put(const QString& localPath, const QString& name, TransferWatch* watch = nullptr,
             const std::function<void(const char*, qint64)>& sent = {});
    // The same for a local file already open; sends at most the size it had when it was opened.
    void Put(SourceFile& file, const QString& name, TransferWatch* watch = nullptr,
             const std::function<void(const char*, qint64)>& sent = {});
    // RETR of name into localPath (created or replaced). On failure the local file is removed.
    // watch as for Put.
    void Get(const QString& name, const QString& localPath, TransferWatch* watch = nullptr);
    // RETR of name, each block handed to sink as it arrives: the caller writes where it opened
    // the file itself, so no path is opened again. An exception from sink ends the transfer and
    // passes through. watch as for Put.
    void GetInto(const QString& name, const std::function<void(const char*, qint64)>& sink,
                 TransferWatch* watch = nullptr);
    // SIZE of a remote file in bytes.
    qint64 Size(const QString& name);
    // The strongest checksum of a remote file that the server offers (FEAT: HASH, XSHA256,
    // XSHA1, XMD5, XCRC); nothing when it offers none.
    std::optional<FtpHash> Hash(const QString& name);
    // The algorithm Hash asks for first ("SHA-256", "SHA-1", "MD5" or "CRC32"); empty when the
    // server offers no checksum command.
    QString HashAlgorithm();
    // The entries of a remote folder (MLSD, or LIST where the server has no MLSD); "." and ".."
    // are left out. An empty path lists the current folder.
    QList<FtpListEntry> List(const QString& path = QString());
    // RNFR from, RNTO to.
    void Rename(const QString& from, const QString& to);
    // DELE of a file.
    void Delete(const QString& name);
    // RMD of an empty folder.
    void RemoveDir(const QString& name);
    // QUIT, then close. Closes the connection even when QUIT fails.
    void Quit();
    // Closes the connection without a word to the server.
    void Disconnect();

private:
    struct Session;
    // The session of a connected client; raises FtpError when there is none.
    Session& Live() const;

    std::unique_ptr<Session> session;
};
