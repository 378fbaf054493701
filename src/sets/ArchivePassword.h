// ArchivePassword: where the password of a set's encrypted archives comes from, in this order: the
// Secret Service keyring (stored there under the set's name), the set's password file (its first
// line; refused when others may read it) or the set's password command (run without a shell, its
// first line of output). The password is never in the set file, a log line or an argument.
#pragma once

#include "sets/FRSetDataUnit.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct PasswordLookup {
    bool Found = false;
    QByteArray Password;
    QString Problem;  // when not found: one line saying why (which sources were tried, or what failed)
};

// The password for set's archives from the first source that has one. A password file or command
// that is named in the set and fails is the answer: its failure, not the next source.
PasswordLookup FindArchivePassword(const SetData& set);

// Stores password in the keyring under the set's name; false with *reason when there is no keyring.
bool StoreArchivePassword(const QString& setName, const QByteArray& password, QString* reason);
