// ArchivePassword: where the password of a set's encrypted archives comes from, in this order: the
// Secret Service keyring (stored there under the set's name), the set's password file (its first
// line; refused when others may read it) or the set's password command (run without a shell, its
// first line of output). The password is never in the set file, a log line or an argument.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct PasswordLookup {
    bool Found = false;
    QByteArray Password;
    QString Problem;  // when not found: one line saying why (which sources were tried, or what failed)
    QString Note;     // when the password was asked for and the keyring was to keep it: how that went
};

// What the user gave when asked for the password: the password, and whether the keyring is to keep
// it under the set's name.
struct PasswordAnswer {
    QByteArray Password;
    bool Keep = false;
};
// Asks the user (the window only; unattended runs have none and never ask). wrongFor names the
// archive the last answer did not open (empty the first time). Nothing: the user gave none.
using ArchivePasswordQuestion = std::function<std::optional<PasswordAnswer>(const QString& wrongFor)>;
// True when password opens the archives to be read; names the archive it did not open in *archive.
using ArchivePasswordCheck = std::function<bool(const QByteArray& password, QString* archive)>;

// How often a wrong answer is asked again before the lookup gives up.
inline constexpr int ArchivePasswordTries = 3;

// The password for set's archives from the first source that has one. A password file or command
// that is named in the set and fails is the answer: its failure, not the next source. When the set
// names neither and the keyring has none, ask (when given) is asked; with opens given, an answer
// that does not open the archives is asked again, and the last of ArchivePasswordTries answers is
// the password whatever it opens. An answer to keep goes to the keyring only once opens accepted
// it (at once without opens).
PasswordLookup FindArchivePassword(const SetData& set, const ArchivePasswordQuestion& ask = {},
                                   const ArchivePasswordCheck& opens = {});

// Stores password in the keyring under the set's name; false with *reason when there is no keyring.
bool StoreArchivePassword(const QString& setName, const QByteArray& password, QString* reason);
