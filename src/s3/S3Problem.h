// S3Problem: what a store's error answer means, in words a user can act on. The XML of the answer
// is read for its code only; it is never shown.
#pragma once

#include <QByteArray>
#include <QString>

// The <Code> of an S3 error document; empty when body is not one.
QString S3ErrorCode(const QByteArray& body);

// Words for an answer with HTTP status (>= 300) and body (may be empty, as for HEAD); bucket is
// named where the answer is about it. Ends with the store's code in parentheses when there is one.
QString S3ProblemText(long status, const QByteArray& body, const QString& bucket);
