/*
 * Opens a question and returns at once; the answer arrives later through the dialog's finished
 * signal, whichever way it was closed. WA_DeleteOnClose makes each dialog delete itself, and the
 * callback goes with it, because the connection belongs to the dialog.
 */
#include "ui/OpenQuestion.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

void AskYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, QApplication::applicationName(), text,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)](int) {
        answered(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

void AskForMaskedText(QWidget* parent, const QString& prompt, std::function<void(std::optional<QString>)> answered)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setWindowTitle(QApplication::applicationName());
    dialog->setLabelText(prompt + u':');
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answered = std::move(answered)](int result) {
        std::optional<QString> text;
        if (result == QDialog::Accepted)
            text = dialog->textValue();
        // Cleared after the text is taken and before the callback runs. An accepted empty field
        // hands over an empty string, which differs from the empty optional of Cancel.
        dialog->setTextValue(QString());
        answered(std::move(text));
    });
    dialog->open();
}
