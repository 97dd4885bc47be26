#include "ui/dialog_queue.h"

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

void DialogQueue::showNext() {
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
