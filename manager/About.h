#pragma once
// The About box: product picture, "Version x.y.z" and a Close button.
#include <QDialog>

class QLabel;

namespace manager {

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(const QString& fileVersion, QWidget* parent = nullptr);
    QString VersionText() const;

private:
    QLabel* FVersion = nullptr;
};

}  // namespace manager
