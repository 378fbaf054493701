// FtpReply: the replies of an FTP server as RFC 959 frames them, one line at a time.
#pragma once

#include <QString>
#include <QStringList>

struct FtpReply {
    int Code = 0;        // the three-digit reply code
    QStringList Lines;   // the lines as received, without their line ends

    // The first digit: 1 preliminary, 2 done, 3 more needed, 4 transient failure, 5 failure.
    int Kind() const { return Code / 100; }
    // The reply as one line of text, for error messages.
    QString Text() const;
};

// Collects the lines of one reply: a single "ddd text" line, or "ddd-text" up to the first line
// that begins with the same code followed by a blank (lines between may hold anything).
class FtpReplyParser {
public:
    enum class State { More, Complete, Invalid };

    // Takes the next line (without CR LF). Invalid when the first line does not begin with a code.
    State Add(const QString& line);
    // The completed reply; the parser is ready for the next one.
    FtpReply Take();

private:
    FtpReply reply;
};
