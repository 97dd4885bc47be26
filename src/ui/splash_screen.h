#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace keldravost {

// The end-user agreement as the start-up screen shows it: lines separated by CR LF, no line
// break at the end.
QString agreementText();

// The line under the product name: the platforms this build runs on.
QString platformText();

// frmSplash: the product, its version and the agreement, to accept (the program goes on to the
// main window) or reject (it ends, having touched neither the port nor the settings). Frameless
// and kept out of the task bar. Neither button is a default or cancel button, so Escape does
// nothing; Enter or Space presses whichever button has the focus, ACCEPT at first.
class SplashScreen final : public QDialog {
    Q_OBJECT
  public:
    explicit SplashScreen(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QPushButton* accept_ = nullptr;
    QPushButton* reject_ = nullptr;
    QPlainTextEdit* agreement_ = nullptr;
};

}  // namespace keldravost
