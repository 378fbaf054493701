// What the window needs to know of an sftp target text without reaching the SSH client: whether a
// text is one, and why it would not connect.
#pragma once

#include <QString>

// True when text names an sftp target: it begins with "sftp:" (any letter case). Every other text
// with "ftp:" in it is an ftp target.
bool IsSftpText(const QString& text);

// Why an sftp target text cannot be used, in a sentence for the user; empty when it can (or when
// it is no sftp text).
QString SftpTargetRefusal(const QString& text);
