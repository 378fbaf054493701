// SftpTarget: a set's SSH server as a Target, over one SFTP connection. The base folder is the
// target's remote path (below the login folder unless it begins with "//"); every put goes under a
// hidden temporary name in its folder, synced, given the file's time, and renamed onto its name.
#pragma once

#include "sftp/SftpAddress.h"
#include "sftp/SftpClient.h"
#include "targets/Target.h"

#include <QSet>

class SftpTarget final : public Target {
public:
    // Reads the address, the key file and the pinned host key from set; connects at Open.
    explicit SftpTarget(const SetData& set);
    ~SftpTarget() override;

    QString Shown() const override;
    void SetTimeout(int ms) override { Client.TimeoutMs = ms; }
    void Open() override;
    void Close() override;
    std::optional<PeerProof> Peer() const override { return Proof; }

    void MakeFolders(const QString& folder) override;
    void Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent = {}) override;
    void PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                 const TargetBytes& sent = {}) override;
    void Read(const QString& path, const TargetBytes& sink, TransferWatch* watch) override;
    std::vector<TargetEntry> List(const QString& folder, bool recursive) override;
    std::optional<TargetEntry> Stat(const QString& path) override;
    void Remove(const QString& path) override;
    // SFTP keeps whole seconds, and Put sets them from the source file.
    TimePrecision Precision() const override { return TimePrecision::Seconds; }
    // Each small file waits on the server's sync and rename: several connections overlap them.
    // A login that needed a typed secret opens no more: each further try would fail its
    // authentication, which servers that ban after a few failures count against the user.
    int TransfersAtOnce() const override { return AskedSecret ? 1 : 8; }
    int RemoveLeftovers(const QString& folder, const QByteArray& tag) override;
    void PinTo(SetData& set) const override;

    // The base folder on the server, '/' between folders (absolute once open, when the server
    // names its login folder).
    const QString& BaseDir() const { return Base; }

private:
    // The login asked the user for a password or passphrase.
    bool AskedSecret = false;
    // The remote path of a path below the base.
    QString Remote(const QString& path) const;
    // Raises the TargetError of a client failure: the connection broke, or this one call failed.
    [[noreturn]] void Raise(const SftpError& error) const;
    // Makes the remote folder and those above it, once per connection.
    void MakeRemoteFolders(const QString& remote);
    // Sends through send (one of the client's puts) under the job's temporary name.
    template <typename Send>
    void PutVia(const QString& path, Send&& send);
    void ListBelow(const QString& remote, const QString& below, bool recursive, std::vector<TargetEntry>& into);

    std::optional<SftpAddress> Where;
    SftpClient Client;
    QString Base;
    QString PinnedAtStart;
    std::optional<PeerProof> Proof;
    QSet<QString> MadeFolders;  // remote folders known to be there on this connection
};
