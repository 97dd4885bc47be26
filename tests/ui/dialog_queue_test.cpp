// The window's boxes come one at a time: the engine's (a bad connection, a refused entry), the
// program's (a settings or journal problem, the resume offer) and the Coil menu's. A box asked
// for while another is open waits until that one is answered; closing the window closes them all.
#include "ui/dialog_queue.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/main_window.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::FakeEngine;
using testing::waitUntil;

QMessageBox* box(QWidget* parent, const char* title) {
    auto* made = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(title),
                                 QStringLiteral("text"), QMessageBox::Ok, parent);
    made->setAttribute(Qt::WA_DeleteOnClose);
    return made;
}

QStringList shownTitles(const QWidget& window) {
    QStringList titles;
    for (const QMessageBox* shown : window.findChildren<QMessageBox*>()) {
        if (shown->isVisible()) {
            titles << shown->windowTitle();
        }
    }
    return titles;
}

class DialogQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.formLoad(defaultEntries(), 0, 0);
        window.show();
    }
    void answer(const char* title) {
        for (QMessageBox* shown : window.findChildren<QMessageBox*>()) {
            if (shown->isVisible() && shown->windowTitle() == QLatin1String(title)) {
                shown->button(QMessageBox::Ok)->click();
                QApplication::processEvents();
                window.refresh();
                return;
            }
        }
        ADD_FAILURE() << title << " is not shown";
    }

    FakeEngine engine;
    MainWindow window{engine};
};

TEST_F(DialogQueueTest, ABoxAskedForWhileAnotherIsOpenWaitsItsTurn) {
    window.dialogs().show(box(&window, "RESUME"));
    // The engine asks for its box meanwhile: it waits, and the engine with it.
    engine.view.message = MessageRequest{5,
                                         "CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST",
                                         "BAD CONNECTION",
                                         MessageIcon::Exclamation,
                                         {}};
    window.refresh();
    window.dialogs().show(box(&window, "SETTINGS FILE"));
    EXPECT_EQ(shownTitles(window), QStringList{"RESUME"});
    EXPECT_EQ(window.dialogs().waiting(), 2u);

    answer("RESUME");
    EXPECT_EQ(shownTitles(window), QStringList{"BAD CONNECTION"});
    EXPECT_TRUE(window.dialogs().current()->isModal());
    EXPECT_TRUE(engine.acknowledged.empty());
    window.refresh();  // the engine's box is not asked for twice while it is open
    EXPECT_EQ(window.dialogs().waiting(), 1u);

    answer("BAD CONNECTION");
    EXPECT_EQ(engine.acknowledged, std::vector<std::uint64_t>{5});
    EXPECT_EQ(shownTitles(window), QStringList{"SETTINGS FILE"});
    answer("SETTINGS FILE");
    EXPECT_TRUE(waitUntil([&] { return shownTitles(window).isEmpty(); }));
    EXPECT_EQ(window.dialogs().current(), nullptr);
}

TEST_F(DialogQueueTest, ABoxDeletedWhileItWaitsOrWhileOpenLetsTheNextOneShow) {
    QMessageBox* first = box(&window, "FIRST");
    QMessageBox* gone = box(&window, "GONE");
    window.dialogs().show(first);
    window.dialogs().show(gone);
    window.dialogs().show(box(&window, "LAST"));
    delete gone;
    delete first;  // without an answer
    EXPECT_EQ(shownTitles(window), QStringList{"LAST"});
}

// A box with a loop of its own (a file dialog, a question) is not queued, but what is asked for
// while it is open waits until it is gone.
TEST_F(DialogQueueTest, ABoxAskedForDuringAFileDialogWaitsForIt) {
    QDialog file_dialog(&window);
    QStringList shown_meanwhile;
    QTimer::singleShot(0, [&] {
        engine.view.message =
            MessageRequest{9, "text", "STEPPING STOPPED", MessageIcon::Exclamation, {}};
        window.refresh();
        QApplication::processEvents();
        shown_meanwhile = shownTitles(window);
        file_dialog.reject();
    });
    file_dialog.exec();
    EXPECT_TRUE(shown_meanwhile.isEmpty()) << shown_meanwhile.join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return shownTitles(window) == QStringList{"STEPPING STOPPED"}; }));
}

TEST_F(DialogQueueTest, ClosingTheWindowClosesTheOpenBoxAndTheWaitingOnes) {
    window.dialogs().show(box(&window, "ONE"));
    window.dialogs().show(box(&window, "TWO"));
    window.close();
    EXPECT_TRUE(waitUntil([&] { return shownTitles(window).isEmpty(); }));
    QApplication::processEvents();
    EXPECT_EQ(window.dialogs().waiting(), 0u);
    EXPECT_EQ(window.dialogs().current(), nullptr);
}

}  // namespace
}  // namespace keldravost
