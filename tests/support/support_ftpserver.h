// FtpTestServer: a real FTP server (pyftpdlib) on 127.0.0.1 for tests, with one user, a password and
// a temp home folder; it runs from Start() until Stop() or its destruction.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FtpTestServer {
public:
    // Ways the server can misbehave, as real servers and routers do.
    struct Behaviour {
        QStringList Refuse{};             // commands answered with 502
        QStringList Mute{};               // commands never answered
        bool PortNeverConnects = false;   // PORT accepted, the data connection never made
        bool NoTransferReply = false;     // a finished transfer is never confirmed (no 226)
        bool EchoPassword = false;        // a refused PASS repeats the password in its reply
        bool LongGreeting = false;        // a greeting of several lines with code-like lines inside
        QString LoginDir{};               // the remote folder a login starts in ("/" when empty)
        QString Tls{};                    // PEM file (certificate and key): AUTH TLS is offered
        bool RequireSessionReuse = false; // a TLS data connection must resume the control session
        qint64 DropDataAfter = 0;         // an upload's data connection is cut after this many bytes
        bool NoRenameOver = false;        // RNTO onto an existing file is refused
        QStringList Hash{};               // checksum commands offered (HASH, XSHA256, XSHA1, XMD5, XCRC)
        QString DamageStored{};           // every upload stored damaged: "short" (3 bytes cut) or "flip" (a byte)
    };

    static inline const QString User = QStringLiteral("backup");
    // Holds a ':' (allowed in a password of an ftp target) and is unlike any other text of a run.
    static inline const QString Password = QStringLiteral("Pw:7qz-Kx91");

    FtpTestServer();
    explicit FtpTestServer(Behaviour behaviour);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Starts the server; false, with the reason in ErrorText(), when it could not be started.
    bool Start();
    // Kills the server: every connection to it breaks.
    void Stop();

    QString ErrorText() const { return error; }
    quint16 Port() const { return port; }
    // The user's home folder: the remote root.
    QString Home() const;
    // The command lines the server received so far, in order; PASS without its argument.
    QStringList Commands() const;
    // Forgets the commands received so far.
    void ClearCommands();

    // A port on 127.0.0.1 where nothing listens: connecting to it is refused.
    static quint16 UnusedPort();

private:
    Behaviour behaviour;
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString error;
};

// A self-signed certificate for host name (and 127.0.0.1) made by `openssl req`, written with its
// key into the PEM file path. Its SHA-256 fingerprint as `openssl x509 -fingerprint` shows it
// ("AB:CD:..."), or an empty text with the reason in *error when openssl failed.
QString MakeCertificate(const QString& path, const QString& host, QString* error);

// size bytes of noise made from seed: data that no compressor shrinks.
QByteArray NoiseBytes(qint64 size, quint32 seed);
// The names of the commands of a trace (Commands()), without their arguments.
QStringList CommandNames(const QStringList& commands);

// The bytes of a file, or an empty array when it cannot be read.
QByteArray ReadBytes(const QString& path);
// Writes bytes to a new file at path (its folder must exist); true when that worked.
bool WriteBytes(const QString& path, const QByteArray& bytes);
