// S3Credentials: the access key pair a store knows the user by, found where the S3 tools look:
// the environment first, then a profile of the shared credentials file.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

struct S3Credentials {
    QByteArray AccessKey;
    QByteArray Secret;        // never written into an error text or a log line
    QByteArray SessionToken;  // for temporary credentials; usually empty
    QString Source;           // where they came from, for messages: "the environment" or the file and profile
};

class S3CredentialsError : public Error {
public:
    using Error::Error;
};

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) when both are set in env;
// otherwise profile (empty: "default") of the file AWS_SHARED_CREDENTIALS_FILE or
// $HOME/.aws/credentials. Raises S3CredentialsError when none are found, the profile lacks a key,
// or the file can be read or changed by other users than its owner.
S3Credentials FindS3Credentials(const QString& profile, const QProcessEnvironment& env);
