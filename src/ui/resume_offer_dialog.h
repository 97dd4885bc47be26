#pragma once

#include <QMessageBox>
#include <QString>

namespace keldravost {

// The offer of an unfinished wind at start-up, over the main window: the question, what
// resuming does and what to check first, and two answers. "Resume" accepts; "Not now" rejects
// and leaves the journal as it is, so the offer comes again until the next wind starts. Opened
// with open(), so the window never waits on it.
class ResumeOfferDialog final : public QMessageBox {
    Q_OBJECT
  public:
    ResumeOfferDialog(const QString& question, const QString& explanation, QWidget* parent);

    QAbstractButton* resumeButton() const { return resume_; }
    QAbstractButton* notNowButton() const { return not_now_; }

  private:
    QAbstractButton* resume_ = nullptr;
    QAbstractButton* not_now_ = nullptr;
};

}  // namespace keldravost
