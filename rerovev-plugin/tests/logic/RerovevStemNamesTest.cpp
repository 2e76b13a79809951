/*
 * Exercises a list of custom names kept one per line in a text file, from parsing a string up to
 * two processes recording at once. Each test has a temporary folder of its own, and the fixture's
 * write and read bypass the code under test, so the exact bytes on disk can be compared. Recording
 * is judged by its return value together with the file afterwards, because a refused name has to
 * leave the file as it was.
 */
#include "logic/RerovevStemNames.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kirvo::rerovev::parseCustomStemNames;
using kirvo::rerovev::readCustomStemNames;
using kirvo::rerovev::recordCustomStemName;
using kirvo::rerovev::stemNamesFile;

class StemNames : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and root is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "kirvo-stem-names-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = (fs::path(root) / "KIRVO/Meter").string();
        // Only the path is made here. Folder and file are absent until write() or
        // recordCustomStemName creates them, which the check for a missing file relies on.
        file = stemNamesFile(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void write(const std::string& text) const {
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << text;
    }
    // An absent file gives the same empty string as an empty one, so a test that needs the
    // difference asks fs::exists. A symbolic link is followed.
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root, folder, file;
};

TEST_F(StemNames, FileTextKeepsNewCustomNamesOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lines trimmed, CRLF and a last line without end", "  Crowd \r\nBass\nKeys", {"Crowd", "Bass", "Keys"}},
        {"built-in names and Master ignoring case", "Dialog\ndialog\nmaster\nMASTER\nSTEM 1\nOwn\n", {"Own"}},
        {"the first spelling of a repeated name stays", "Keys\nkeys\nKEYS\n", {"Keys"}},
        {"blank, too long and control characters", "\n   \n" + std::string(29, 'x') + "\nA\tB\nOk\n", {"Ok"}},
        {"28 characters are a name", std::string(28, 'y') + "\n", {std::string(28, 'y')}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCustomStemNames(c.text), c.expected) << c.what;

    std::string many;
    // Of 70 names the first 6 fall out, which makes Name 7 the front of the remaining 64.
    for (int i = 1; i <= 70; ++i) many += "Name " + std::to_string(i) + "\n";
    const auto names = parseCustomStemNames(many);
    ASSERT_EQ(names.size(), 64u);
    EXPECT_EQ(names.front(), "Name 7") << "the newest 64 stay";
}

TEST_F(StemNames, SixtyFifthNameDropsTheOldestAndEveryLineEnds) {
    for (int i = 1; i <= 65; ++i) ASSERT_TRUE(recordCustomStemName(folder, "Name " + std::to_string(i))) << i;
    std::string expected;
    for (int i = 2; i <= 65; ++i) expected += "Name " + std::to_string(i) + "\n";
    EXPECT_EQ(read(), expected);
    // False stands for nothing added. The match with Name 30 must not move or respell the stored
    // line either, hence the second comparison of the whole file.
    EXPECT_FALSE(recordCustomStemName(folder, "name 30")) << "already there ignoring case";
    EXPECT_EQ(read(), expected);
    EXPECT_TRUE(fs::exists(fs::path(folder) / ".stem-names.lock"));
    EXPECT_EQ(fs::status(fs::path(folder) / ".stem-names.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StemNames, BuiltInNamesAndMasterAreNotRecorded) {
    for (const char* name : {"Dialog", "dialog", "master", "Optionals 2"})
        EXPECT_FALSE(recordCustomStemName(folder, name)) << name;
    EXPECT_FALSE(fs::exists(file));
    write("");
    // The optional equals an empty vector only if it holds a value, so this tells an empty list
    // from an unreadable file.
    EXPECT_EQ(readCustomStemNames(file), std::vector<std::string>{}) << "an empty file is an empty list";
    EXPECT_TRUE(recordCustomStemName(folder, "Crowd"));
    EXPECT_EQ(read(), "Crowd\n");
}

TEST_F(StemNames, UnreadableFilesAreIgnoredAndNeverRewritten) {
    const std::string limit(kirvo::rerovev::kStemNamesFileMaxBytes, 'a');
    write(limit);
    EXPECT_TRUE(readCustomStemNames(file).has_value()) << "8,192 bytes are read";

    struct Case {
        const char* what;
        std::string text;
    };
    // The length 12 is needed because the literal would otherwise end at its NUL: 6 bytes for
    // Crowd and its newline, the NUL, then 5 for Bass and its newline. In the last row C3 opens a
    // two-byte sequence that the newline cannot complete.
    const Case cases[] = {
        {"8,193 bytes", limit + "a"},
        {"a NUL byte", std::string("Crowd\n\0Bass\n", 12)},
        {"broken UTF-8", "Crowd\n\xC3\n"},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_FALSE(readCustomStemNames(file).has_value()) << c.what;
        EXPECT_FALSE(recordCustomStemName(folder, "Crowd")) << c.what;
        EXPECT_EQ(read(), c.text) << c.what;
    }

    const std::string target = root + "/elsewhere.txt";
    std::ofstream(target) << "Crowd\n";
    fs::remove(file);
    // The target holds a valid list, so the link alone is the reason for refusal. The final read()
    // goes through the link and shows that the target kept its text.
    fs::create_symlink(target, file);
    EXPECT_FALSE(readCustomStemNames(file).has_value()) << "a symbolic link";
    EXPECT_FALSE(recordCustomStemName(folder, "Bass"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read(), "Crowd\n");
}

TEST_F(StemNames, TwoProcessesCommittingAtOnceKeepBothNames) {
    // Nothing is ever written to the pipe. A blocked read returns once every write end is closed,
    // so each child first closes its own copy, and the parent's close then releases both.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    constexpr int kEach = 20;
    std::vector<pid_t> children;
    for (const char* who : {"Left", "Right"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, as returning would run the fixture's TearDown and delete
        // the folder its sibling still uses. Failures travel in the exit status because an
        // expectation failing here would not reach the parent.
        if (pid == 0) {
            ::close(gate[1]);
            char go;
            (void)::read(gate[0], &go, 1); // both start when the parent closes the pipe
            int failures = 0;
            for (int i = 0; i < kEach; ++i)
                failures += !recordCustomStemName(folder, std::string(who) + " " + std::to_string(i));
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto names = readCustomStemNames(file);
    ASSERT_TRUE(names.has_value());
    // The 40 distinct names stay below the limit of 64, so none is pushed out and a smaller count
    // means one process overwrote the other's line.
    EXPECT_EQ(names->size(), 2u * kEach) << read();
}

} // namespace
