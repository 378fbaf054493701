// FtpClient: a small blocking FTP client on Qt Network for uploads (login, CWD, MKD, STOR, QUIT).
// Every call either succeeds or raises FtpError; every wait ends after TimeoutMs.
#pragma once

#include "platform/Error.h"

#include <QObject>
#include <QString>
#include <memory>

class FtpError : public Error {
public:
    using Error::Error;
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

    // Connects to Host:Port and logs in: greeting, USER, PASS when asked for, TYPE I, SYST.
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
    // Active mode first; when PORT is refused or the server never connects, once more in passive mode.
    void Put(const QString& localPath, const QString& name);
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
