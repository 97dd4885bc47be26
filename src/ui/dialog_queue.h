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
// runs an event loop of its own, so the frames and the engine go on meanwhile. A box that runs a
// loop of its own (a file dialog) is not queued, but what is queued waits until it is hidden.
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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showNext();
    // True while a box outside the queue is open; the queue then goes on when it is hidden.
    bool waitForForeignBox();
    void foreignClosed();

    QPointer<QDialog> current_;
    const QObject* current_identity_ = nullptr;  // the open box, until it closes or is deleted
    QPointer<QObject> foreign_;  // a box of a loop of its own that is open (no cast while it dies)
    std::deque<QPointer<QDialog>> waiting_;
};

}  // namespace keldravost
