// Remote listings as servers send them: MLSD lines (RFC 3659 facts) and LIST lines in the Unix
// `ls -l` or the DOS form.
#pragma once

#include "ftp/FtpClient.h"

#include <QByteArray>
#include <QDate>
#include <optional>

// One MLSD line ("type=file;size=12;modify=20240131120000; name"); nothing for the folder itself,
// its parent, and lines that are not entries.
std::optional<FtpListEntry> ParseMlsdLine(const QByteArray& line);

// One LIST line; nothing for "total" lines, "." and "..", and lines in no known form. today decides
// the year of a Unix date given without one (the last twelve months).
std::optional<FtpListEntry> ParseListLine(const QByteArray& line, QDate today);

// Every entry of a whole listing (lines ending in CR LF or LF); mlsd tells the form.
QList<FtpListEntry> ParseListing(const QByteArray& listing, bool mlsd, QDate today);
