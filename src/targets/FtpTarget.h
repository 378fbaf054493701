// FtpTarget: a set's FTP server (plain, or FTP over TLS) as a Target. One connection; the base
// folder is the folder the login starts in followed by the target's remote path; every put goes
// under a hidden temporary name in its folder and is renamed onto its final name once complete.
#pragma once

#include "ftp/FtpAddress.h"
#include "ftp/FtpClient.h"
#include "targets/Target.h"

class FtpTarget final : public Target {
public:
    // Reads the address, TLS and the pinned certificate from set; connects at Open.
    explicit FtpTarget(const SetData& set);
    ~FtpTarget() override;

    QString Shown() const override;
    QString ShownPath(const QString& path) const override;
    void SetTimeout(int ms) override { Client.TimeoutMs = ms; }
    void Open() override;
    void Close() override;
    std::optional<PeerProof> Peer() const override { return Proof; }

    void MakeFolders(const QString& folder) override;
    void Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent = {}) override;
    void PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                 const TargetBytes& sent = {}) override;
    void Read(const QString& path, const TargetBytes& sink, TransferWatch* watch) override;
    void Fetch(const QString& path, const QString& localPath, TransferWatch* watch) override;
    std::vector<TargetEntry> List(const QString& folder, bool recursive) override;
    std::optional<TargetEntry> Stat(const QString& path) override;
    void Remove(const QString& path) override;
    std::optional<TargetHash> Hash(const QString& path) override;
    QString HashAlgorithm() override;
    TimePrecision Precision() const override { return TimePrecision::UploadTime; }
    int RemoveLeftovers(const QString& folder, const QByteArray& tag) override;
    void PinTo(SetData& set) const override;

    // The base folder on the server, '/' between folders (valid once open).
    const QString& BaseDir() const { return Base; }
    // The address the set names (host, port, user; the password too: never shown).
    const FtpAddress& Address() const { return Where; }
    bool Connected() const { return Client.Connected(); }

private:
    // The remote path of a path below the base.
    QString Remote(const QString& path) const;
    // Makes the remote folder of path below the base the current one, folders made on the way;
    // its bare name. Raises TargetError with the run's lines.
    QString EnterFolderOf(const QString& path, bool make);
    // Changes into each of names in turn from the current folder, making those that are not there.
    void EnterOrMake(const QStringList& names);
    // Sends through send (one of the client's puts) under a temporary name, then renames.
    template <typename Send>
    void PutVia(const QString& path, Send&& send);
    // The fault of an FtpError: the connection broke, or this one call was refused.
    TargetFault FaultOf(const FtpError& error) const;
    void ListBelow(const QString& remote, const QString& below, bool recursive, std::vector<QByteArray>& above,
                   std::vector<TargetEntry>& into);

    FtpAddress Where;
    FtpClient Client;
    QString Login;  // the folder the login starts in; empty when the server did not name one
    QString Base;
    QString CurrentFolder;  // the remote folder the last command changed to; empty when unknown
    QString PinnedAtStart;
    std::optional<PeerProof> Proof;
    int Uploads = 0;
};
