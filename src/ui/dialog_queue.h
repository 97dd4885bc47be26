#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <deque>

namespace keldravost {

// The window's boxes, one at a time: a box asked for while another is open waits until that one
// is closed, so that a connection warning never stands over the offer to resume a wind (or the
// other way round) and the operator answers each on its own. A box is shown as it was made: one
// made application-modal is shown as it is, any other window-modal (as open() shows it); none
// runs an event loop of its own, so the frames and the engine go on meanwhile.
class DialogQueue final : public QObject {
    Q_OBJECT
  public:
    explicit DialogQueue(QObject* parent = nullptr);
    ~DialogQueue() override;

    // Shows dialog now if no box is open, else after those asked for before it. The queue does
    // not own it: give it a parent (the window) and, as a rule, Qt::WA_DeleteOnClose.
    void show(QDialog* dialog);

    // The box open now, or null.
    QDialog* current() const { return current_; }
    std::size_t waiting() const { return waiting_.size(); }

    // The window closes: the open box and every waiting one close unshown.
    void closeAll();

  private:
    void showNext();

    QPointer<QDialog> current_;
    const QObject* current_identity_ = nullptr;  // the open box, until it closes or is deleted
    std::deque<QPointer<QDialog>> waiting_;
};

}  // namespace keldravost
