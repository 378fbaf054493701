// The about box: the product name, its version, who made it, and where the sets are kept.
#pragma once

#include <QDialog>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // Builds the box; it holds no data and is shown again whenever asked for.
    explicit TAboutBox(QWidget* owner = nullptr);
    ~TAboutBox() override;
    // Says in the box where the backup sets and the settings are kept.
    void ShowSetFolder(const QString& folder);

private:
    Ui::TAboutBox* ui;
};
