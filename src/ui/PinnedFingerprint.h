// PinnedFingerprint: a fingerprint a set pins (an FTP or S3 server's certificate, an SSH server's
// host key) as the properties dialog shows it: a label with the fingerprint, or what decides without
// one, and a Forget button that drops it, so the next connection asks again.
#pragma once

#include <QString>
#include <functional>

class QLabel;
class QPushButton;

class PinnedFingerprint {
public:
    // Shows fingerprint (a field of the edited set, which outlives this) in label under the caption
    // pinnedCaption, or noneText without one; forget clears the field. relevant says whether the
    // set's target is of the kind that pins it: the label is shown for such a target or while a
    // fingerprint is pinned.
    PinnedFingerprint(QLabel& label, QPushButton& forget, QString& fingerprint, QString pinnedCaption,
                      QString noneText, std::function<bool()> relevant);
    // Shows the field as the set holds it now.
    void Show();

private:
    QLabel& label;
    QPushButton& forget;
    QString& fingerprint;
    const QString pinnedCaption;
    const QString noneText;
    const std::function<bool()> relevant;
};
