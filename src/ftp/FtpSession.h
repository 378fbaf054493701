// The control connection of an FtpClient: commands and replies, each wait bounded by the client's
// time-out, and the FtpError texts (with the password masked) that its failures raise.
#pragma once

#include "ftp/FtpClient.h"
#include "ftp/FtpReply.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <optional>

// How a session opens data connections. Once active mode has failed the session stays passive,
// since a server or router that refuses it once refuses it every time.
enum class FtpDataMode { Active, ExtendedPassive, Passive };

struct FtpClient::Session {
    explicit Session(const FtpClient& owner);

    const FtpClient& Owner;
    const QString Where;  // "host:port", for error texts
    QTcpSocket Control;
    bool LoggedIn = false;
    FtpDataMode DataMode = FtpDataMode::Active;

    // The end of a wait that begins now.
    QDeadlineTimer Deadline() const;
    // Raises FtpError with text; the connection stays as it is.
    [[noreturn]] void Fail(const QString& text) const;
    // Closes the control connection (its state is no longer known), then raises FtpError.
    [[noreturn]] void Break(const QString& text);

    // Sends one command line. Raises when the argument holds a line break or the write fails.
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

    // Stores file under name in the current remote folder (FtpTransfer.cpp).
    void Put(QFile& file, const QString& name);

private:
    bool PutActive(QFile& file, const QString& name);
    void PutPassive(QFile& file, const QString& name);
    void SendFile(QFile& file, QTcpSocket& data, const QString& name);
    [[noreturn]] void DataFailed(QFile& file, QTcpSocket& data, const QString& name);
    QString UploadFailure(const QFile& file, const QString& name, const QString& why) const;
};
