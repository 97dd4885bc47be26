#include "ui/dialog_queue.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace keldravost {

DialogQueue::DialogQueue(QObject* parent) : QObject(parent) {}

DialogQueue::~DialogQueue() = default;

void DialogQueue::show(QDialog* dialog) {
    if (dialog == nullptr) {
        return;
    }
    waiting_.emplace_back(dialog);
    if (current_identity_ == nullptr) {
        showNext();
    }
}

bool DialogQueue::waitForForeignBox() {
    // A box shown by a loop of its own (a file dialog, a question) is not in the queue; the next
    // box waits until it is hidden, and is not stacked over it.
    QWidget* open = QApplication::activeModalWidget();
    if (open == nullptr || waiting_.empty()) {
        return false;
    }
    if (open != foreign_) {
        if (foreign_) {
            foreign_->removeEventFilter(this);
        }
        foreign_ = open;
        open->installEventFilter(this);
        // Deleted without being hidden first, it still lets the queue go on.
        connect(open, &QObject::destroyed, this, &DialogQueue::foreignClosed, Qt::UniqueConnection);
    }
    return true;
}

void DialogQueue::foreignClosed() {
    if (foreign_) {
        foreign_->removeEventFilter(this);
    }
    foreign_.clear();
    // After the box's own loop has ended and the modal stack has moved on.
    QTimer::singleShot(0, this, [this] {
        if (current_identity_ == nullptr) {
            showNext();
        }
    });
}

bool DialogQueue::eventFilter(QObject* watched, QEvent* event) {
    if (watched == foreign_.data() &&
        (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
        foreignClosed();
    }
    return QObject::eventFilter(watched, event);
}

void DialogQueue::showNext() {
    if (waitForForeignBox()) {
        return;
    }
    while (!waiting_.empty()) {
        QPointer<QDialog> next = waiting_.front();
        waiting_.pop_front();
        if (!next) {
            continue;  // deleted while it waited
        }
        current_ = next;
        current_identity_ = next.data();
        // finished for a box that is answered; destroyed for one deleted without an answer.
        // While it is destroyed it is no dialog any more, so it is told by its address alone.
        const auto closed = [this, shown = static_cast<const QObject*>(next.data())] {
            if (current_identity_ == shown) {
                current_identity_ = nullptr;
                current_.clear();
                showNext();
            }
        };
        connect(next, &QDialog::finished, this, closed);
        connect(next, &QObject::destroyed, this, closed);
        if (next->windowModality() == Qt::NonModal) {
            next->open();
        } else {
            next->show();
        }
        return;
    }
}

void DialogQueue::closeAll() {
    for (const QPointer<QDialog>& dialog : waiting_) {
        if (dialog) {
            dialog->deleteLater();
        }
    }
    waiting_.clear();
    if (current_) {
        QPointer<QDialog> open = current_;
        current_identity_ = nullptr;
        current_.clear();
        open->close();
    }
}

}  // namespace keldravost
