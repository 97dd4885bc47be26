// A file the program could not read cleanly is kept whole under a free name beside it, never
// over another file, and only a regular file is moved.
#include "app/kept_aside.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "operator_file_fixtures.h"

namespace keldravost {
namespace {

using testing_files::whatIsAt;
using testing_files::writeFile;

// The suffixes are tried in the order .damaged, .damaged-2, .damaged-3, and the first free one
// wins. With only .damaged-2 taken, the answer is therefore .damaged and not .damaged-3.
TEST(KeptAside, TheFileMovesWholeToTheFirstFreeNameAndNothingIsReplaced) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // names beside it already held by other files
        const char* kept_as;             // the suffix it is kept under
    };
    const Case cases[] = {
        {"nothing beside it", {}, ".damaged"},
        {"an earlier damaged file beside it", {".damaged"}, ".damaged-2"},
        {"two earlier ones", {".damaged", ".damaged-2"}, ".damaged-3"},
        {"a gap is filled", {".damaged-2"}, ".damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const std::string path = folder.filePath(QStringLiteral("KELDRAVOST.conf")).toStdString();
        writeFile(path, "[STARTUP\nDELAY=7\n");
        for (const std::string& suffix : c.taken) {
            // Each file in the way holds its own suffix as text, so an overwritten or swapped one
            // shows up in the comparison at the end.
            writeFile(path + suffix, "another " + suffix);
        }
        // The name is asked for before the move, while the file still stands at its path;
        // keepAside must then settle on the same name.
        EXPECT_EQ(keptAsideName(path), path + c.kept_as);
        const KeptAside kept = keepAside(path);
        EXPECT_EQ(kept.problem, "");
        EXPECT_EQ(kept.kept_as, path + c.kept_as);
        // The contents are the broken text written above, with its unclosed bracket: the file is
        // moved as bytes and not repaired.
        EXPECT_EQ(whatIsAt(path + c.kept_as), "file:[STARTUP\nDELAY=7\n");
        EXPECT_EQ(whatIsAt(path), "absent");
        for (const std::string& suffix : c.taken) {
            EXPECT_EQ(whatIsAt(path + suffix), "file:another " + suffix) << suffix;
        }
    }
}

TEST(KeptAside, OnlyARegularFileIsMoved) {
    QTemporaryDir folder;
    const std::string fifo = folder.filePath(QStringLiteral("fifo.conf")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = folder.filePath(QStringLiteral("link.conf")).toStdString();
    // The link's target does not exist. whatIsAt looks at the link itself, so the comparison
    // before and after still sees it.
    ASSERT_EQ(::symlink("elsewhere.conf", link.c_str()), 0);
    const std::string directory = folder.filePath(QStringLiteral("dir.conf")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(directory)));
    for (const std::string& path : {fifo, link, directory}) {
        SCOPED_TRACE(path);
        const std::string before = whatIsAt(path);
        const KeptAside kept = keepAside(path);
        EXPECT_EQ(kept.kept_as, "");
        // A refusal has two marks: kept_as is empty, and the problem names the path so that the
        // operator knows which file is meant.
        EXPECT_NE(kept.problem.find(path), std::string::npos) << kept.problem;
        EXPECT_EQ(whatIsAt(path), before);
        EXPECT_EQ(whatIsAt(path + ".damaged"), "absent");
    }
    // A path with nothing at it is also a problem, not a silent success with an empty kept_as.
    const KeptAside missing = keepAside(folder.filePath(QStringLiteral("none")).toStdString());
    EXPECT_NE(missing.problem, "");
}

}  // namespace
}  // namespace keldravost
