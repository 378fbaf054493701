// The delete confirmation dialog: OK goes ahead with deleting the selected set, Cancel keeps it.
#pragma once

#include <QDialog>

namespace Ui {
class TSetDeleteDlg;
}

class TSetDeleteDlg : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog; it holds no data and is shown again for every deletion.
    explicit TSetDeleteDlg(QWidget* owner = nullptr);
    ~TSetDeleteDlg() override;
    // Names the set the question is about, below the question.
    void ShowSetName(const QString& name);

private:
    Ui::TSetDeleteDlg* ui;
    class QLabel* SetNameLabel;
};
