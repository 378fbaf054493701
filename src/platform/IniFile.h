// IniFile: an INI file held in memory, read whole when opened and written whole on Save. Section and
// key names compare without regard to ASCII case; what a write does not touch keeps its place and comments.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class IniFile {
public:
    // Reads the file at path. A file that is missing or cannot be read holds nothing.
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& Path() const { return path; }

    // The value of key in section; defaultValue when the key or section is absent. A key present
    // with an empty value reads as the empty text. Values come trimmed of blanks at both ends, and
    // then without one pair of double quotes around them. Bytes that are not UTF-8 are kept.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The value as a decimal integer; defaultValue when absent or not a number in range.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    qint64 ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const;

    // Sets key in section, adding either at the end when new. A value that begins or ends with a
    // blank or a double quote is written inside double quotes, so it reads back whole. Raises Error
    // naming the file when the value holds a line break, which a single-line INI value cannot carry.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint64 value);

    // True when section holds at least one key.
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Removes section with all its keys and their comments.
    void EraseSection(const QString& section);
    // Removes key from section; the section stays, even when empty.
    void DeleteKey(const QString& section, const QString& key);

    // Writes the whole file to a temporary file and renames it into place, so the old file stays whole
    // when anything fails. A new file is readable by its owner only. Raises Error naming the file.
    void Save();

private:
    struct Content;
    QString path;
    std::unique_ptr<Content> content;
};
