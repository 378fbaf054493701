// The question the window asks when an FTP server shows a certificate that the system does not
// trust and the set has not pinned, or another than the pinned one: the certificate's details (and
// the old fingerprint), and whether to trust it.
#pragma once

#include "targets/Target.h"

#include <QString>
#include <functional>

class QWidget;

// The text of the question: server, subject, issuer, dates, fingerprint and what is wrong; for a
// changed certificate the pinned and the new fingerprint and a warning.
QString CertificateQuestionText(const PeerProof& certificate);

// Asks the user (Yes/No, No by default) without a nested event loop; answered(true) for Yes, once.
void AskToTrustCertificate(QWidget* parent, const PeerProof& certificate, std::function<void(bool)> answered);

// Replaces the message box: handler gets the question's text and gives the answer. An empty
// handler restores the message box.
void SetCertificateQuestionHandler(std::function<bool(const QString& text)> handler);
