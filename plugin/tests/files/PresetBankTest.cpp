/*
 * Exercises the layout bank, the complete-text writer and the folder lookup on real files under
 * the temporary HOME. A bank write takes the text the caller believes is stored and the text to
 * store, and returns an empty string on success or one of the bank_message texts. It goes through
 * only if the first text matches the bank, and a lock file beside the bank keeps two writers
 * apart.
 */
#include "FilesFixture.h"
#include "common/files/PresetBank.h"
#include "common/files/UserPaths.h"
#include "common/files/platform/FileCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kirvo::files {
namespace {

using Args = std::vector<std::optional<std::string>>;
namespace fs = std::filesystem;

// Both paths are worked out again at each call, so they follow the HOME that SetUp has put in
// place.
class PresetBank : public test::FilesTest {
protected:
    std::string bank() const { return layoutBankFile(); }
    fs::path folder() const { return fs::path(bank()).parent_path(); }
};

TEST_F(PresetBank, AWriteFromNothingCreatesTheBankAndAStalePreviousIsRefused) {
    // A missing bank gives an empty raw text, while an unreadable one gives an object without raw.
    // An empty previous text therefore means that no bank exists yet.
    EXPECT_EQ(layoutBankStateJson(bank()), R"({"raw":""})");
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", R"({"a":1})"}), "");
    EXPECT_EQ(bank(), (home_ / "Documents/KIRVO/Meter Layouts/Layouts.json").string());
    EXPECT_EQ(get(bank()), R"({"a":1})");
    struct stat lock {};
    ASSERT_EQ(::stat((folder() / ".layouts.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);

    // The bank now holds {"a":1}, so an empty previous text is stale and refused. The next write
    // names the current text and passes.
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", "{}"}), bank_message::kChanged);
    EXPECT_EQ(writeLayoutBank(bank(), Args{R"({"a":1})", "{}"}), "");
    EXPECT_EQ(layoutBankStateJson(bank()), R"({"raw":"{}"})");
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_TRUE(entry.path().filename() == "Layouts.json" || entry.path().filename() == ".layouts.lock")
            << "left behind: " << entry.path();
}

TEST_F(PresetBank, UnreadableBanksReadAsNothingAndRefuseWrites) {
    const std::string mib(kLayoutBankMaxBytes, 'x');
    // The size limit is inclusive: kLayoutBankMaxBytes bytes still read and one more does not. The
    // NUL case passes its length of 5, because a bare literal would end at the NUL and become the
    // valid text ab.
    struct Case {
        const char* what;
        std::string bytes;
        bool reads;
    } cases[] = {
        {"empty file", "", false},
        {"exactly 1 MiB", mib, true},
        {"one byte more", mib + "x", false},
        {"inner NUL", std::string("ab\0cd", 5), false},
        {"overlong slash", "\xC0\xAF", false},
        {"stray continuation", "a\x80", false},
        {"two-byte letter", "\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        put(bank(), c.bytes);
        EXPECT_EQ(readLayoutBank(bank()).has_value(), c.reads) << c.what;
        if (!c.reads) {
            EXPECT_EQ(layoutBankStateJson(bank()), "{}") << c.what;
            // The refusal is kRead and not kChanged: a bank that can't be read is never compared
            // with the previous text.
            EXPECT_EQ(writeLayoutBank(bank(), Args{"", "{}"}), bank_message::kRead) << c.what;
            EXPECT_EQ(get(bank()), c.bytes) << c.what << ": unchanged";
        }
    }
    // A link is refused even to a good bank.
    put(home_ / "elsewhere.json", "{}");
    // The last case left a regular file here, and create_symlink fails on a path that exists.
    fs::remove(bank());
    fs::create_symlink(home_ / "elsewhere.json", bank());
    EXPECT_EQ(layoutBankStateJson(bank()), "{}");
    // The previous text equals what the link's target holds, so the refusal comes from the link
    // and not from a mismatch.
    EXPECT_EQ(writeLayoutBank(bank(), Args{"{}", "[]"}), bank_message::kRead);
}

TEST_F(PresetBank, WrongShapesAndSizesAreRefusedFirst) {
    const std::string tooBig(kLayoutBankMaxBytes + 1, 'x');
    // The request must be exactly two present texts: one, three or a null among them is a wrong
    // shape.
    EXPECT_EQ(writeLayoutBank(bank(), Args{"{}"}), bank_message::kInvalidRequest);
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", std::nullopt}), bank_message::kInvalidRequest);
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", "", "x"}), bank_message::kInvalidRequest);
    // An empty previous text is allowed but an empty new text is not. The upper limit applies to
    // both.
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", ""}), bank_message::kInvalidSize);
    EXPECT_EQ(writeLayoutBank(bank(), Args{tooBig, "{}"}), bank_message::kInvalidSize);
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", tooBig}), bank_message::kInvalidSize);
    EXPECT_FALSE(fs::exists(folder())) << "nothing is created before the checks pass";
    // A regular file named KIRVO stops the layouts folder from being created below it.
    put(home_ / "Documents/KIRVO", "a file where the folder goes");
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", "{}"}), bank_message::kFolder);
}

TEST_F(PresetBank, AHeldLockMakesAWriteBusyAtOnce) {
    fs::create_directories(folder());
    // An flock lock belongs to the open file description, so this separate open conflicts with the
    // writer's even inside one process.
    platform::UniqueFd other(::open((folder() / ".layouts.lock").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", "{}"}), bank_message::kBusy);
    EXPECT_FALSE(fs::exists(bank()));
    ::flock(other.get(), LOCK_UN);
    EXPECT_EQ(writeLayoutBank(bank(), Args{"", "{}"}), "");
}

// Both children claim that no bank exists. The loser either meets the held lock (kBusy) or finds
// the winner's text (kChanged), depending on timing, so both results count as a loss.
TEST_F(PresetBank, OfTwoProcessesWithTheSamePreviousOneWins) {
    pid_t children[2];
    for (auto& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves through _exit, so it never reaches TearDown, which would delete the
            // directory the parent and the other child still use.
            const auto result = writeLayoutBank(bank(), Args{"", std::to_string(::getpid())});
            ::_exit(result.empty() ? 0 : result == bank_message::kChanged || result == bank_message::kBusy ? 1 : 2);
        }
    }
    int wins = 0, losses = 0;
    for (const auto child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // A child that failed for another reason exits with 2 and counts as neither, which makes
        // the sums below fail.
        wins += WEXITSTATUS(status) == 0;
        losses += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(losses, 1);
}

TEST_F(PresetBank, CompleteTextWritesLeaveNoTemporaryFile) {
    const auto file = home_ / "a.txt";
    const std::string text(40000, 'y'); // more than one buffer
    ASSERT_TRUE(writeCompleteTextFile(file.string(), text));
    EXPECT_EQ(get(file), text);
    ASSERT_TRUE(writeCompleteTextFile(file.string(), "short"));
    EXPECT_EQ(get(file), "short");
    // The writer does not create missing parent folders.
    EXPECT_FALSE(writeCompleteTextFile((home_ / "missing/a.txt").string(), "x"));
    fs::create_directories(home_ / "dir.txt");
    EXPECT_FALSE(writeCompleteTextFile((home_ / "dir.txt").string(), "x")) << "no rename over a folder";
    int entries = 0;
    // Runs after successful and refused writes alike, so a dot file left by either would be
    // counted. The iterator itself skips the . and .. entries.
    for (const auto& entry : fs::directory_iterator(home_)) entries += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

TEST_F(PresetBank, DocumentsFolderFromTheEnvironmentThenUserDirsThenHome) {
    EXPECT_EQ(documentsFolder(), (home_ / "Documents").string());
    put(home_ / ".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(documentsFolder(), (home_ / "Docs").string());
    ::setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
    // The file in .config still exists, but the lookup has moved to cfg, which has none, so the
    // result falls back to Documents under HOME.
    EXPECT_EQ(documentsFolder(), (home_ / "Documents").string()) << "user-dirs.dirs is read from XDG_CONFIG_HOME";
    EXPECT_EQ(editorSizeFile(), (home_ / "cfg/KIRVO/Meter/Analyzer UI.settings").string());
    ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs/", 1);
    // The variable wins over the other sources, and its trailing slash is dropped.
    EXPECT_EQ(documentsFolder(), "/srv/docs");
}

} // namespace
} // namespace kirvo::files
