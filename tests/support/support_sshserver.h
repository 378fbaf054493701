// SshTestServer: a real OpenSSH server (sshd with its internal SFTP server) on 127.0.0.1 for tests,
// with its own host key and one authorized client key, both made by ssh-keygen in a temp folder;
// it runs from Start() until Stop() or its destruction. SshTestAgent: an ssh-agent of the test's own.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

class SshTestServer {
public:
    SshTestServer();
    ~SshTestServer();
    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;

    // Makes the keys (on the first start) and starts sshd on a free port; false, with the reason in
    // ErrorText(), when it could not be started.
    bool Start();
    // Kills sshd and every connection it serves.
    void Stop();
    // Kills the processes serving connections (a server dying mid-transfer); sshd keeps listening.
    void KillConnections();
    // Stops (true) or resumes (false) the processes serving connections: a server that hangs.
    void PauseConnections(bool pause);
    // Replaces the host key with a new one; takes effect at the next Start().
    bool NewHostKey();

    QString ErrorText() const { return error; }
    quint16 Port() const { return port; }
    // The folder SFTP sessions start in: relative remote paths are inside it.
    QString Home() const;
    // The folder of the server's files: keys, configuration, log.
    QString Folder() const { return dir.path(); }
    // The authorized client key (private half; the public one beside it with ".pub").
    QString ClientKey() const;
    // The host key's fingerprint as `ssh-keygen -l` prints it ("SHA256:...").
    QString HostFingerprint() const;
    // The host key's public line ("ssh-ed25519 AAAA..."), for a known_hosts file.
    QString HostKeyLine() const;
    // What sshd logged so far.
    QString Log() const;

private:
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString error;
};

class SshTestAgent {
public:
    SshTestAgent();
    ~SshTestAgent();
    // Starts ssh-agent on a socket in a temp folder; false with the reason in ErrorText().
    bool Start();
    // Adds a key file to the agent (ssh-add).
    bool Add(const QString& keyFile);
    QString Socket() const;
    QString ErrorText() const { return error; }

private:
    QTemporaryDir dir;
    QProcess process;
    QString error;
};

// Runs program with arguments (extra environment entries "NAME=value" in env); its standard output,
// or nothing with the reason in *error.
std::optional<QByteArray> RunTool(const QString& program, const QStringList& arguments, QString* error,
                                  const QStringList& env = {});
// Makes an ed25519 key pair at path and path.pub, with passphrase (none when empty).
bool MakeKeyPair(const QString& path, const QString& passphrase, QString* error);
// The fingerprint of a public key file as `ssh-keygen -l -E sha256` prints it.
QString KeyFingerprint(const QString& publicKeyFile);
