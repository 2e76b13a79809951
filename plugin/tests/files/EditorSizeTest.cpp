/*
 * Tests how the last editor size is kept in a small XML file and chosen when an editor opens. The
 * first two tests cover parsing a record strictly and picking the newest size. The fixture tests
 * then run EditorSizePreferences against real files: a resize stays pending until a debounce timer
 * writes it under a lock file, a newer record on disk wins, and destruction flushes what is left.
 * Clock and timer are simulated, so tests resize and move time through the fixture.
 */
#include "FilesFixture.h"
#include "common/files/EditorSizePreferences.h"
#include "common/files/UserPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kirvo::files {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000'000; // µs
constexpr std::int64_t kMs = 1000;

// Width and height are text so that malformed numbers such as +1200 or 1200.0 can be written into
// an otherwise correct document.
std::string file(const char* width, const char* height, const std::string& edited) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<AnalyzerEditorSize width=\"") + width +
           "\" height=\"" + height + "\" edited=\"" + edited + "\"/>\r\n";
}

TEST(EditorSize, FileRecordsAreCheckedStrictly) {
    const auto at = [](std::int64_t offset) { return std::to_string(kNow + offset); };
    // An edited time a little ahead of the clock passes, 59 s here, while 61 s is refused.
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", file("1200", "700", at(0)), true},
        {"height with a leading zero", file("1200", "0620", at(0)), true},
        {"59 s ahead", file("1200", "700", at(59'000 * kMs)), true},
        {"width 999", file("999", "700", at(0)), false},
        {"width +1200", file("+1200", "700", at(0)), false},
        {"width 1200.0", file("1200.0", "700", at(0)), false},
        {"width of five digits", file("01200", "700", at(0)), false},
        {"edited 0", file("1200", "700", "0"), false},
        {"61 s ahead", file("1200", "700", at(61'000 * kMs)), false},
        {"another root", "<EditorSize width=\"1200\" height=\"700\" edited=\"5\"/>", false},
        {"no edited", "<AnalyzerEditorSize width=\"1200\" height=\"700\"/>", false},
        {"trailing element", file("1200", "700", at(0)) + "<x/>", false},
        {"not XML", "width=1200", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseEditorSize(c.text, kNow).has_value(), c.valid) << c.what;
    const EditorSizeRecord r{1234, 777, kNow};
    EXPECT_EQ(parseEditorSize(editorSizeXml(r), kNow), r);
}

TEST(EditorSize, OpeningSizePrefersTheNewerOfPendingAndFile) {
    const EditorSizeRecord older{1100, 700, 10}, newer{1300, 800, 20};
    // With no record the given size is used after clamping: 900 rises to 1000 and 6000 falls to
    // 5000.
    EXPECT_EQ(openingEditorSize({900, 6000}, std::nullopt, std::nullopt), std::make_pair(1000, 5000));
    EXPECT_EQ(openingEditorSize({1000, 620}, older, std::nullopt), std::make_pair(1100, 700));
    EXPECT_EQ(openingEditorSize({1000, 620}, older, newer), std::make_pair(1300, 800));
    EXPECT_EQ(openingEditorSize({1000, 620}, newer, older), std::make_pair(1300, 800));
    EXPECT_EQ(openingEditorSize({1000, 620}, std::nullopt, older), std::make_pair(1100, 700));
}

// The preferences on a manual clock, with the timer they arm played by the test.
class EditorSizeWrites : public test::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        // The timer callback only notes the delay; advance plays the timer, and a delay of 0 means
        // it is stopped.
        prefs.emplace(
            editorSizeFile(), [this] { return now; }, [this](int ms) { armedMs = ms; });
    }
    // Moves the clock on by `ms`, firing the timer when it comes due.
    void advance(std::int64_t ms) {
        // armedAt is moved by resize alone, so once a blocked write sets armedMs to 100 the timer
        // counts as due on each further millisecond step until armedMs changes.
        for (std::int64_t i = 0; i < ms; ++i) {
            now += kMs;
            if (armedMs > 0 && now >= armedAt + armedMs * kMs) prefs->writePending(true);
        }
    }
    std::optional<EditorSizeRecord> stored() const { return prefs->read(); }
    void resize(int w, int h) {
        prefs->record(w, h);
        armedAt = now;
    }

    std::int64_t now = kNow;
    int armedMs = 0;
    std::int64_t armedAt = 0;
    // Optional so that SetUp can build it late and a test can destroy it to trigger the final
    // flush.
    std::optional<EditorSizePreferences> prefs;
};

TEST_F(EditorSizeWrites, TenResizesWithinTheDebounceWriteOnceTheLast) {
    // Each resize comes 29 ms after the previous one and restarts the 300 ms wait, so only the
    // tenth, 1000 + 9 = 1009, is written.
    for (int i = 0; i < 10; ++i) {
        resize(1000 + i, 700);
        advance(29);
    }
    EXPECT_FALSE(stored()) << "nothing before 300 ms of quiet";
    advance(300);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->width, 1009);
    EXPECT_EQ(armedMs, 0);
    EXPECT_FALSE(prefs->pending());
}

TEST_F(EditorSizeWrites, AHeldLockIsRetriedAndTheSizeDroppedAfterTwoSeconds) {
    std::filesystem::create_directories(std::filesystem::path(editorSizeFile()).parent_path());
    const auto lockPath = std::filesystem::path(editorSizeFile()).parent_path() / "Analyzer UI.lock";
    // flock locks belong to the open file description, so this separate open blocks the
    // preferences even within one process.
    int other = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    resize(1500, 900);
    advance(1000);
    EXPECT_EQ(armedMs, 100) << "retrying";
    ::flock(other, LOCK_UN);
    advance(100);
    ASSERT_TRUE(stored()) << "written once the lock is free";
    EXPECT_EQ(stored()->width, 1500);

    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    resize(1600, 900);
    advance(2500);
    EXPECT_FALSE(prefs->pending()) << "dropped 2 s after the resize";
    EXPECT_EQ(armedMs, 0);
    ::flock(other, LOCK_UN);
    advance(500);
    EXPECT_EQ(stored()->width, 1500);
    ::close(other);
}

TEST_F(EditorSizeWrites, ANewerFileIsKeptAndTheLastSizeIsFlushedAtTheEnd) {
    resize(1200, 700);
    std::filesystem::create_directories(std::filesystem::path(editorSizeFile()).parent_path());
    put(editorSizeFile(), editorSizeXml({1700, 900, now + 10 * kMs})); // another process, later
    advance(300);
    EXPECT_EQ(stored()->width, 1700);

    // The clock is now past the other record's edited time, which was 10 ms after the first
    // resize, so 1250 counts as newer.
    now += 20 * kMs;
    resize(1250, 700);
    prefs.reset(); // the last editor closed before the debounce ended
    EXPECT_EQ(EditorSizePreferences(
                  editorSizeFile(), [this] { return now; }, [](int) {})
                  .read()
                  ->width,
              1250);
}

} // namespace
} // namespace kirvo::files
