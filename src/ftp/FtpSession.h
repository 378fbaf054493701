// The control connection of an FtpClient: commands and replies, each wait bounded by the client's
// time-out, and the FtpError texts (with the password masked) that its failures raise.
#pragma once

#include "ftp/FtpClient.h"
#include "ftp/FtpReply.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <functional>
#include <memory>
#include <optional>

// How a session opens data connections. Once active mode has failed the session stays passive,
// since a server or router that refuses it once refuses it every time.
enum class FtpDataMode { Active, ExtendedPassive, Passive };

struct FtpClient::Session {
    explicit Session(FtpClient& owner);

    FtpClient& Owner;
    const QString Where;  // "host:port", for error texts
    QSslSocket Control;   // plain until AUTH TLS
    bool LoggedIn = false;
    bool Tls = false;             // the control connection is encrypted and PROT P is in force
    QByteArray ServerDigest;      // SHA-256 of the certificate the control connection showed
    // TLS 1.3 servers send session tickets after each handshake. A data connection closed before
    // they arrive answers them with a reset, which can cost the server the end of an upload; so
    // an upload waits for them, as long as the server is seen to send them.
    bool ServerSendsTickets = false;
    int DataTickets = 0;          // tickets received on the current data connection
    FtpDataMode DataMode = FtpDataMode::Active;
    std::optional<QStringList> Features;  // the FEAT lines, once asked

    // The end of a wait that begins now.
    QDeadlineTimer Deadline() const;
    // Raises FtpError with text; the connection stays as it is.
    [[noreturn]] void Fail(const QString& text) const;
    // Closes the control connection (its state is no longer known), then raises FtpError.
    [[noreturn]] void Break(const QString& text);

    // Sends one command line; the argument goes as its exact bytes (PathBytes). Raises when the
    // argument holds a line break or the write fails.
    void Send(const QString& command, const QString& argument = QString());
    // Reads one whole reply; nothing when the deadline passes first. Breaks on a closed connection,
    // on text that is not a reply, and on 421 (the server is closing the connection).
    std::optional<FtpReply> TryRead(QDeadlineTimer deadline);
    // As TryRead, but a time-out breaks the connection too.
    FtpReply Read(QDeadlineTimer deadline);
    // Send, then Read with a fresh deadline.
    FtpReply Command(const QString& command, const QString& argument = QString());
    // Sends ABOR and reads up to its own reply, passing over the replies of the aborted command.
    void Abort();
    // The server's FEAT lines (without the first and last line), asked once per session.
    const QStringList& FeatureLines();

    // FTP over TLS (FtpTls.cpp). AUTH TLS and the handshake on the control connection, with the
    // certificate checked; raises FtpTlsRefused or FtpCertificateRefused.
    void SecureControl();
    // The handshake on a data connection, resuming the control connection's session; the server
    // must show the control connection's certificate. Raises FtpError with failure in front.
    void SecureData(QSslSocket& data, const QString& failure);

    // Before an upload's data connection is closed: waits (briefly) for the tickets the server
    // sends after the handshake, then reads whatever else has come.
    void SettleData(QSslSocket& data);

    // Data connections (FtpTransfer.cpp). Opens the data connection of command, which the server
    // has accepted (1xx) when it returns; encrypted when the session is. failure begins the texts.
    std::unique_ptr<QSslSocket> OpenData(const QString& command, const QString& argument,
                                         const QString& failure);
    // Reads the reply that ends a transfer; raises unless it says done (2xx).
    void FinishData(const QString& failure);
    // Closes a data connection that failed and raises, with the server's reply when it gives one.
    [[noreturn]] void DataFailed(QSslSocket& data, const QString& failure, const QString& why);
    // Ends a transfer that its watch stopped: the data connection is dropped and the server's
    // answer awaited briefly (else the control connection is closed); raises TransferStopped.
    [[noreturn]] void Stopped(QSslSocket& data);
    // Sends all of data through the data connection, then closes it as the end of the file.
    void SendAll(const std::function<qint64(char*, qint64)>& read, QSslSocket& data,
                 TransferWatch* watch, const QString& failure);
    // Receives until the server closes the data connection, handing each block to write.
    void ReceiveAll(QSslSocket& data, const std::function<void(const char*, qint64)>& write,
                    TransferWatch* watch, const QString& failure);
    // The whole listing that command (MLSD or LIST) gives for path.
    QByteArray ListingBytes(const QString& command, const QString& path);

private:
    std::unique_ptr<QSslSocket> OpenActive(const QString& command, const QString& argument,
                                           const QString& failure);
    std::unique_ptr<QSslSocket> OpenPassive(const QString& command, const QString& argument,
                                            const QString& failure);
};

// Remote paths travel with '/' whatever the separator of the platform.
QString FtpWirePath(const QString& path);
