// FtpLocalFile: the local file a download writes, opened by its exact bytes.
#pragma once

#include <QString>
#include <QtGlobal>

class FtpLocalFile {
public:
    // Creates path (owner-only permissions) or empties the file there. Raises FileError.
    explicit FtpLocalFile(const QString& path);
    // Closes the file if still open; a file neither closed nor removed stays as it is.
    ~FtpLocalFile();
    FtpLocalFile(const FtpLocalFile&) = delete;
    FtpLocalFile& operator=(const FtpLocalFile&) = delete;

    // Writes all of count bytes. Raises FileError.
    void Write(const char* bytes, qint64 count);
    // Closes the file, its data flushed. Raises FileError.
    void Close();
    // Closes and deletes the file; failures are passed over (it is given up anyway).
    void Remove();

private:
    QString path;
    int fd = -1;
};
