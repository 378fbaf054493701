// What the window needs to know of an s3 target text without reaching for the S3 client.
#pragma once

#include <QString>

// True when text is an s3 target text (s3://..., the scheme in any case).
bool IsS3TargetText(const QString& text);
// Why an s3 target text names no store, in words; empty when it names one.
QString S3TargetTextProblem(const QString& text);
