#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_channel.h"
#include "ui/text_fit.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace keldravost::testing {

// The settings file every test of this program reads and writes: XDG_CONFIG_HOME points at a
// temporary directory for the whole test program, set before Qt first looks at it.
QString settingsPath();
void removeSettings();

// The wind journal of the program under test, in a temporary folder of its own (XDG_STATE_HOME);
// removed before every test.
QString journalPath();
void removeJournal();

// Runs the event loop until condition holds or timeout passes; returns whether it held. Waits
// for the engine thread to catch up, never measures it.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

// The visible message box of that title, waited for; null when none came.
inline QMessageBox* boxTitled(const QString& title) {
    QMessageBox* found = nullptr;
    waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top);
                box != nullptr && box->isVisible() && box->windowTitle() == title) {
                found = box;
            }
        }
        return found != nullptr;
    });
    return found;
}

template <class T>
T* child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The items of a row the operator sees.
inline QList<QWidget*> shownItems(const QWidget& row) {
    QList<QWidget*> shown;
    for (QWidget* item : row.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (item->isVisible()) {
            shown.append(item);
        }
    }
    return shown;
}

// Each item inside the row and clear of every other, and a fitted label at its own font, not
// stepped down for want of room.
inline void expectSideBySide(const QWidget& row, const QList<QWidget*>& shown) {
    for (QWidget* item : shown) {
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_TRUE(row.rect().contains(item->geometry()));
        for (QWidget* other : shown) {
            if (other != item) {
                EXPECT_FALSE(item->geometry().intersects(other->geometry()))
                    << other->objectName().toStdString();
            }
        }
        if (auto* label = qobject_cast<FittedLabel*>(item)) {
            EXPECT_EQ(label->fittedFont(), label->font()) << "shrunk at the default size";
        }
    }
}

// An engine that records what the window posts and publishes what the test says.
class FakeEngine final : public EngineChannel {
  public:
    // As the real engine starts: everything enabled but BUILD COIL.
    FakeEngine() {
        view.enabled.fill(true);
        view.enabled[controlIndex(Control::BUILD_BUTTON)] = false;
    }

    bool post(EngineCommand command) override {
        posted.push_back(std::move(command));
        return true;
    }
    void snapshot(PanelView& out) const override { out = view; }
    bool resting() const override { return is_resting; }
    void acknowledgeMessage(std::uint64_t id) override { acknowledged.push_back(id); }
    void shutdown() override { ++shutdowns; }

    std::vector<EngineCommand::Kind> kinds() const {
        std::vector<EngineCommand::Kind> result;
        for (const EngineCommand& command : posted) {
            result.push_back(command.kind);
        }
        return result;
    }

    PanelView view;
    bool is_resting = false;
    std::vector<EngineCommand> posted;
    std::vector<std::uint64_t> acknowledged;
    int shutdowns = 0;
};

}  // namespace keldravost::testing
