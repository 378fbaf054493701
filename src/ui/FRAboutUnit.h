// The about box: the product name, its version and who made it.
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

private:
    Ui::TAboutBox* ui;
};
