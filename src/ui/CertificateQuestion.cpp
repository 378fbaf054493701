/*
 * Builds the text of the certificate question and gets a yes or no for it. AskToTrustCertificate
 * formats the proof through CertificateQuestionText, then passes the text either to a handler kept
 * for the whole process or to the Yes/No box. Both ways report through the same callback; the
 * pinning that the text promises is left to the caller.
 */
#include "ui/CertificateQuestion.h"

#include "ui/OpenQuestion.h"

namespace {

std::function<bool(const QString&)>& Handler()
{
    // Built on first use and shared by all callers; while it is empty it tests false, which
    // selects the message box.
    static std::function<bool(const QString&)> handler;
    return handler;
}

QString DateText(const QDateTime& time)
{
    // The quoted UTC is literal text and nothing is converted here, so the time must already be in
    // UTC.
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")) : QStringLiteral("?");
}

}  // namespace

QString CertificateQuestionText(const PeerProof& certificate)
{
    // An S3 store is no box with a settings page; an FTP server usually is.
    const bool store = certificate.Server == QStringLiteral("S3 store");
    const QString server = certificate.Server.isEmpty() ? QStringLiteral("FTP server") : certificate.Server;
    const QString where = store ? QStringLiteral("(in the store's console, or from its operator)")
                                : QStringLiteral("(on a NAS box, in its settings)");
    const QString secrets = store ? QStringLiteral("the keys") : QStringLiteral("the password");
    // One arg call fills all the places in a single pass: a "%3" inside a subject stays as text
    // and is not replaced by a date.
    const QString details = QStringLiteral("Subject: %1\nIssuer: %2\nValid from %3 to %4")
                                .arg(certificate.Type, certificate.Issuer, DateText(certificate.ValidFrom),
                                     DateText(certificate.ValidUntil));
    // A former fingerprint alone selects the warning about a changed certificate; Problem is not
    // shown in that case.
    if (!certificate.PinnedBefore.isEmpty())
        return QStringLiteral("The %5 %1 shows another certificate than the one pinned in this set.\n\n"
                              "Pinned SHA-256 fingerprint:\n%2\nNew SHA-256 fingerprint:\n%3\n\n%4\n\n"
                              "Servers renew their certificates (NAS boxes often do), but a new certificate "
                              "is also what someone would show who stands between this computer and the "
                              "server to read %6 and the files. Trust the new certificate only if "
                              "the server itself shows this new fingerprint %7. "
                              "Yes pins the new certificate in the set file in place of the old one; No stops "
                              "the run.")
            .arg(certificate.Host, certificate.PinnedBefore, certificate.Fingerprint, details, server, secrets, where);
    return QStringLiteral("The %5 %1 shows a certificate that this computer does not trust "
                          "(%2).\n\n"
                          "%3\nSHA-256 fingerprint:\n%4\n\n"
                          "Trust this certificate for this set? Compare the fingerprint with the one the "
                          "server itself shows %6. Yes pins the certificate "
                          "in the set file; the set then accepts this certificate and no other.")
        .arg(certificate.Host, certificate.Problem, details, certificate.Fingerprint, server, where);
}

void AskToTrustCertificate(QWidget* parent, const PeerProof& certificate, std::function<void(bool)> answered)
{
    const QString text = CertificateQuestionText(certificate);
    if (Handler()) {
        // The handler answers at once, so answered has already run when this function returns, and
        // parent is not used.
        answered(Handler()(text));
        return;
    }
    AskYesNo(parent, text, std::move(answered));
}

void SetCertificateQuestionHandler(std::function<bool(const QString& text)> handler)
{
    Handler() = std::move(handler);
}
