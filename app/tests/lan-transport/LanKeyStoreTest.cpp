// The pairing-key and remembered-room store: on real files under a temporary root (modes, links,
// two processes racing), and on the fake where a store must fail on purpose.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/Resources.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/RerovevLanIdentityStore.h"
#include "lan/transport/testing/FakeSecretItems.h"

namespace kirvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A temporary folder of its own for each test, removed at the end. store() builds a new store on
// every call, so a value that survives from one call to the next must have come from disk.
class StoreRoot {
public:
    StoreRoot() {
        // mkdtemp replaces the six X's in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "kirvo-keys-XXXXXX").string();
        base_ = ::mkdtemp(pattern.data());
        EXPECT_FALSE(base_.empty());
    }
    ~StoreRoot() {
        // Errors are dropped because a destructor must not throw. The owner's rights are restored
        // first, since removing the contents needs write and search access to the folder.
        std::error_code ignored;
        fs::permissions(base_, fs::perms::owner_all, ignored);
        fs::remove_all(base_, ignored);
    }
    /// The store's root as the application passes it: a folder that does not exist yet.
    std::string root() const { return base_ + "/Meter/keys"; }
    fs::path service() const { return fs::path(root()) / "org.kirvo.Meter.rerovev.lan"; }
    fs::path item(std::string_view account) const { return service() / std::string(account); }
    RerovevLanIdentityStore store() const { return RerovevLanIdentityStore(root(), applicationId); }

    // Puts an item on disk without going through the store, so tests can plant contents the store
    // itself would not write.
    void writeItem(std::string_view account, const Bytes& bytes) const {
        fs::create_directories(service());
        // Folders are created with modes that depend on the umask, often 0755, which the store
        // refuses. Setting 0700 here leaves the case under test as the only reason for a refusal.
        fs::permissions(root(), fs::perms::owner_all);
        fs::permissions(service(), fs::perms::owner_all);
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before its mode is set.
        std::ofstream(item(account), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fs::permissions(item(account), fs::perms::owner_read | fs::perms::owner_write);
    }

private:
    std::string base_;
};

// A missing file reads as empty, the same as an empty one.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
    // lstat looks at the entry itself and does not follow a link. The mask drops the file type:
    // 0100600 becomes 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(LanKeyStore, TheFirstKeyIsMadeOnceAndKeptPrivate) {
    StoreRoot root;
    const auto first = root.store().senderKey();
    ASSERT_TRUE(first);
    // A second store object has to return the same key, which it can only get from the file.
    EXPECT_EQ(root.store().senderKey(), first);
    // The item holds the raw key bytes, not their hex text.
    EXPECT_EQ(readFile(root.item("sender-v1")), Bytes(first->begin(), first->end()));
    EXPECT_EQ(modeOf(root.root()), 0700u);
    EXPECT_EQ(modeOf(root.service()), 0700u);
    EXPECT_EQ(modeOf(root.item("sender-v1")), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.service()), fs::directory_iterator()), 1);
}

TEST(LanKeyStore, ProcessesRacingForTheFirstKeyAllGetTheOneStored) {
    StoreRoot root;
    constexpr int kProcesses = 6;
    // One pipe per child keeps the answers apart and ties each to its process.
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        ASSERT_EQ(::pipe(pipes[i]), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit. Returning from the test would run ~StoreRoot and
        // delete the folder while the other processes still use it.
        if (child == 0) {
            const auto key = root.store().senderKey();
            const std::string text = key ? lan::pairingKeyText(*key) : "none";
            const bool ok = ::write(pipes[i][1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(ok ? 0 : 1);
        }
        ::close(pipes[i][1]);
        children.push_back(child);
    }
    // Waiting before reading cannot block: a child writes at most 64 characters, which fit in the
    // pipe. Once all have exited, the stored item is final.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    const std::string stored = lan::pairingKeyText(readFile(root.item("sender-v1")));
    for (int i = 0; i < kProcesses; ++i) {
        char text[80] = {};
        // The parent closed its write end before the next fork, so a child that wrote nothing
        // gives 0 bytes here and not an endless wait. The 80-byte buffer leaves room to notice a
        // text longer than 64.
        const ssize_t n = ::read(pipes[i][0], text, sizeof text);
        ::close(pipes[i][0]);
        // A failed read returns -1, which would turn into a huge length without this check.
        EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), stored) << "process " << i;
    }
    // Guards the comparison above: a missing item would give an empty text, which empty reads
    // would match.
    EXPECT_EQ(stored.size(), 64u);
}

TEST(LanKeyStore, AKeyOfAnotherLengthGivesNoneAndStaysUntouched) {
    StoreRoot root;
    const Bytes sixteen(16, 0xab);
    root.writeItem("sender-v1", sixteen);
    EXPECT_FALSE(root.store().senderKey());
    // The second call would succeed if the first had replaced the bad item with a new key.
    EXPECT_FALSE(root.store().senderKey());
    EXPECT_EQ(readFile(root.item("sender-v1")), sixteen);
}

// Each case spoils one thing and leaves the rest acceptable, so a refusal can be traced to that
// one thing.
TEST(LanKeyStore, AnUnsafeStoreFailsWithoutMakingAKey) {
    struct Case {
        const char* name;
        std::function<void(const StoreRoot&)> spoil;
    };
    const Case cases[] = {
        {"a 0755 service folder",
         [](const StoreRoot& r) {
             fs::create_directories(r.service());
             // The root is set to 0700 so that only the service folder is at fault.
             fs::permissions(r.root(), fs::perms::owner_all);
             fs::permissions(r.service(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
         }},
        {"a 0755 root",
         [](const StoreRoot& r) {
             fs::create_directories(r.root());
             fs::permissions(r.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
         }},
        {"an item that is a symbolic link",
         [](const StoreRoot& r) {
             // The link's target is a proper 32-byte item with mode 0600, so only the link itself
             // can cause the refusal.
             r.writeItem("elsewhere", Bytes(32, 1));
             fs::create_symlink(r.item("elsewhere"), r.item("sender-v1"));
         }},
        {"a 0644 item",
         [](const StoreRoot& r) {
             r.writeItem("sender-v1", Bytes(32, 1));
             // Adding read for group and others turns 0600 into 0644; both folders stay at 0700.
             fs::permissions(r.item("sender-v1"), fs::perms::group_read | fs::perms::others_read,
                             fs::perm_options::add);
         }},
        {"a root that is a symbolic link",
         [](const StoreRoot& r) {
             const fs::path real = fs::path(r.root()).parent_path() / "real-keys";
             // Also creates the Meter folder, in which the link is then placed. The real folder
             // gets 0700, so its mode is not the cause.
             fs::create_directories(real);
             fs::permissions(real, fs::perms::owner_all);
             fs::create_directory_symlink(real, r.root());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRoot root;
        c.spoil(root);
        // exists() follows links, so in the linked-item case this reads the target's bytes, and
        // the later comparison shows that the target was not overwritten.
        const auto before = fs::exists(root.item("sender-v1")) ? readFile(root.item("sender-v1")) : Bytes{};
        EXPECT_FALSE(root.store().senderKey());
        EXPECT_FALSE(root.store().savedRoom());
        if (before.empty()) {
            // symlink_status does not follow links, so even a dangling link left at the item's
            // path would be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(root.item("sender-v1"))));
        } else {
            EXPECT_EQ(readFile(root.item("sender-v1")), before);
        }
    }
}

TEST(LanKeyStore, TheRememberedRoomIsReplacedAndRemoved) {
    StoreRoot root;
    const auto store = root.store();
    EXPECT_FALSE(store.savedRoom());
    EXPECT_TRUE(store.removeRoom()); // nothing there
    RerovevLanSavedRoom bonjour{.fingerprint = "0123456789abcdef01234567", .name = "Studio", .key = Bytes(32, 9)};
    ASSERT_TRUE(store.saveRoom(bonjour));
    EXPECT_EQ(store.savedRoom(), bonjour);
    // A room with a fingerprint and one with a host and port share this one item, so saving either
    // replaces the other.
    EXPECT_EQ(modeOf(root.item("receiver-manual-v1")), 0600u);
    RerovevLanSavedRoom manual{.host = "10.0.0.2", .port = 49152, .key = Bytes(32, 4)};
    ASSERT_TRUE(store.saveRoom(manual));
    // The whole room is compared, so a fingerprint or name left over from the first save would
    // fail here.
    EXPECT_EQ(store.savedRoom(), manual);
    EXPECT_TRUE(store.removeRoom());
    EXPECT_FALSE(fs::exists(root.item("receiver-manual-v1")));
    EXPECT_FALSE(store.savedRoom());
}

TEST(LanKeyStore, ARoomTextOverTheLimitIsStoredButReadsAsNone) {
    StoreRoot root;
    const auto store = root.store();
    // The name is empty, not unset, so its quotes and key are already in the encoding and each
    // added letter costs exactly one byte.
    RerovevLanSavedRoom room{.name = "", .key = Bytes(32, 1)};
    // With an empty name the text is 64 bytes: 20 of JSON around the 44 Base64 characters of a
    // 32-byte key. That leaves 960 letters to reach 1024.
    room.name = std::string(1024 - room.encode().size(), 'n');
    ASSERT_EQ(room.encode().size(), 1024u);
    ASSERT_TRUE(store.saveRoom(room));
    EXPECT_EQ(store.savedRoom(), room);
    room.name->push_back('n');
    // The limit applies to reading and not to saving: 1024 bytes still read back, while 1025 are
    // written and then read as no room.
    ASSERT_TRUE(store.saveRoom(room));
    EXPECT_EQ(readFile(root.item("receiver-manual-v1")).size(), 1025u);
    EXPECT_FALSE(store.savedRoom());
}

TEST(LanKeyStore, AFailingStoreAnswersNoneOrFalseQuietly) {
    auto items = std::make_shared<lan::testing::FakeSecretItems>();
    const RerovevLanIdentityStore store(items);
    items->broken = true;
    EXPECT_FALSE(store.senderKey());
    EXPECT_FALSE(store.savedRoom());
    EXPECT_FALSE(store.saveRoom(RerovevLanSavedRoom{.key = Bytes(32, 1)}));
    EXPECT_FALSE(store.removeRoom());
    items->broken = false;
    // The store works again here and only the random source fails.
    items->randomFails = true;
    EXPECT_FALSE(store.senderKey());
    // The failure has to come before the add, or a key that was never filled with random bytes
    // would be kept as the sender's key.
    EXPECT_EQ(items->adds, 0);
    EXPECT_TRUE(items->items.empty());
}

TEST(LanKeyStore, AKeyStoredByAnotherProcessFirstWins) {
    // The add finds an item that appeared after the first read: the stored bytes are the key.
    class LateItems final : public lan::platform::SecretItems {
    public:
        lan::testing::FakeSecretItems inner;
        bool raced = false;
        lan::platform::ItemRead read(std::string_view a, std::size_t m) override { return inner.read(a, m); }
        lan::platform::AddStatus addIfAbsent(std::string_view a, std::span<const std::uint8_t> b) override {
            // Plants the other process's key just before the real add, so that add meets an
            // existing item. The flag limits this to the first add.
            if (!raced) inner.items[std::string(a)] = Bytes(32, 0x5a);
            raced = true;
            return inner.addIfAbsent(a, b);
        }
        bool replace(std::string_view a, std::span<const std::uint8_t> b) override { return inner.replace(a, b); }
        bool remove(std::string_view a) override { return inner.remove(a); }
        bool fillRandom(std::span<std::uint8_t> out) override { return inner.fillRandom(out); }
    };
    auto items = std::make_shared<LateItems>();
    const auto key = RerovevLanIdentityStore(items).senderKey();
    ASSERT_TRUE(key);
    // Returning the freshly made key instead would leave two processes using different keys.
    EXPECT_EQ(Bytes(key->begin(), key->end()), Bytes(32, 0x5a));
}

TEST(LanKeyStoreSavedRoom, OnlyPresentFieldsAreWritten) {
    const RerovevLanSavedRoom room{
        .fingerprint = "0123456789abcdef01234567", .name = "Studio Mac", .key = Bytes{0, 1, 2}};
    // Unset host and port are left out, not written as null. The key is Base64: bytes 0, 1, 2
    // split into the 6-bit values 0, 0, 4, 2, which are A, A, E, C.
    EXPECT_EQ(room.encode(), R"({"fingerprint":"0123456789abcdef01234567","name":"Studio Mac","key":"AAEC"})");
    const auto back = RerovevLanSavedRoom::decode(room.encode());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->host);
    EXPECT_FALSE(back->port);
}

TEST(LanKeyStoreSavedRoom, DecodingAcceptsNullsAndUnknownKeysAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Optional fields may be missing or null, but a value of the wrong type refuses the whole
    // room: a port as text, a fractional port or a numeric host. The key is required, and its null
    // counts as a refusal. The text must be one object with nothing after it.
    const Case cases[] = {
        {R"({"key":"AAEC"})", true},
        {R"({"host":null,"port":null,"fingerprint":null,"name":null,"key":"AAEC"})", true},
        {R"({"future":[1,{"x":2}],"key":"AAEC","port":49152})", true},
        {R"({"key":"AAE"})", false},   // not a multiple of 4
        {R"({"key":"AA=C"})", false},  // padding inside
        {R"({"key":"AAEC "})", false}, // a space
        {R"({"key":"AA"})", false},    // no padding
        {R"({"key":null})", false},
        {R"({"key":3})", false},
        {R"({"name":"x"})", false}, // no key
        {R"({"port":"49152","key":"AAEC"})", false},
        {R"({"port":49152.5,"key":"AAEC"})", false},
        {R"({"host":7,"key":"AAEC"})", false},
        {R"(["key","AAEC"])", false},
        {R"({"key":"AAEC"} x)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RerovevLanSavedRoom::decode(c.text).has_value(), c.accepted) << c.text;
    }
}

TEST(LanKeyStorePairingKeyText, SixtyFourHexDigitsInEitherCaseAndNothingElse) {
    // Each byte equals its index, from 00 to 1f, so shifted or swapped digits would show.
    const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const auto key = lan::decodePairingKey(lower);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[10], 0x0a);
    // Encoding gives lower case, which is why only the lower-case text is compared after the round
    // trip.
    EXPECT_EQ(lan::pairingKeyText(*key), lower);
    std::string upper = lower;
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lan::decodePairingKey(upper), key);
    // The first two have 63 and 65 characters. The other three have the right 64 with one bad
    // character in front, so a length check alone would let them through; a space and a plus sign
    // are also what lenient number parsers accept.
    for (const std::string& bad :
         {lower.substr(1), lower + "0", "g" + lower.substr(1), " " + lower.substr(1), "+" + lower.substr(1)}) {
        EXPECT_FALSE(lan::decodePairingKey(bad)) << bad;
    }
}

} // namespace
} // namespace kirvo
