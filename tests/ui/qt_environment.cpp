// One QApplication for the whole test program, on the offscreen platform unless told otherwise,
// with the settings in a directory of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "ui_test_support.h"

namespace keldravost::testing {

namespace {

QTemporaryDir& configDirectory() {
    static QTemporaryDir directory;
    return directory;
}

// The wind journal's folder, the program's own: a wind left unfinished by one test is never
// offered to the next, nor to the person running the tests.
QTemporaryDir& stateDirectory() {
    static QTemporaryDir directory;
    return directory;
}

class FreshJournal final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { removeJournal(); }
};

class QtEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        // Before Qt caches any standard path.
        ::setenv("XDG_CONFIG_HOME", configDirectory().path().toLocal8Bit().constData(), 1);
        ::setenv("XDG_STATE_HOME", stateDirectory().path().toLocal8Bit().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

[[maybe_unused]] const bool journal_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshJournal);
    return true;
}();

}  // namespace

QString settingsPath() {
    return configDirectory().path() + QStringLiteral("/KELDRAVOST/KELDRAVOST.conf");
}

QString journalPath() {
    return stateDirectory().path() + QStringLiteral("/KELDRAVOST/wind.journal");
}

void removeJournal() {
    QFile::remove(journalPath());
}

void removeSettings() {
    QFile::remove(settingsPath());
    QDir(settingsPath()).removeRecursively();  // a test may have put a directory in its way
}

}  // namespace keldravost::testing
