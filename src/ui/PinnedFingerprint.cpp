/*
 * Keeps a label and a Forget button in step with a fingerprint string held by reference: Show
 * derives both from it, and a click clears the string and calls Show again.
 */
#include "ui/PinnedFingerprint.h"

#include <QLabel>
#include <QPushButton>

PinnedFingerprint::PinnedFingerprint(QLabel& shownIn, QPushButton& forgetBtn, QString& field, QString caption,
                                     QString none, std::function<bool()> forTarget)
    : label(shownIn), forget(forgetBtn), fingerprint(field), pinnedCaption(std::move(caption)),
      noneText(std::move(none)), relevant(std::move(forTarget))
{
    // The connection captures this, so the object must live as long as the button can be clicked.
    QObject::connect(&forget, &QPushButton::clicked, &label, [this] {
        fingerprint.clear();
        Show();
    });
}

void PinnedFingerprint::Show()
{
    const bool pinned = !fingerprint.isEmpty();
    label.setVisible(pinned || relevant());
    forget.setVisible(pinned);
    label.setText(pinned ? pinnedCaption + u'\n' + fingerprint : noneText);
}
