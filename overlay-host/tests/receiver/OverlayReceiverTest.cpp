// The receiver on real sockets in temporary folders: opening its files, accepting connections,
// reading lines and sending status bytes.

#include "WaitUntil.h"
#include "tests/receiver/ReceiverHarness.h"
#include "tests/receiver/ReceiverLines.h"
#include "unix/UniqueFd.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace kirvo::overlay {
namespace {

namespace L = lines;
using test::connectPeer;
using test::nextByte;
using test::ReceiverHarness;
using test::sendAll;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link is reported as a link. A missing path gives 0, which
    // matches none of the modes or file types tested for.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// A socket file left behind at path by a server that is gone.
void leaveStaleSocket(const std::string& path) {
    // Closing a bound Unix socket does not remove its file, so once this descriptor goes out of
    // scope the path stays behind with nobody listening.
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    // Zeroed so that the copied path, which must be shorter than sun_path, ends in a null byte.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

TEST(OverlayReceiverStart, FilesAndRefusals) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& folder)> prepare; // gives the directory to start in
        bool starts;
        // Runs after start while the receiver still exists, so it can connect to it or look at
        // what a refusal left on disk.
        std::function<void(const std::string& directory)> check;
    };
    // Only names the folder without creating it, which leaves that to the receiver.
    const auto inside = [](const std::string& folder) { return folder + "/o"; };
    // Each refusal also checks that start stopped before its next step: no lock in a refused
    // folder, no socket after a refused lock. The folder open to others gets an explicit chmod
    // because mkdir's mode is reduced by the umask, and under 077 it would come out as an
    // acceptable 0700.
    const Case cases[] = {
        {"a fresh folder gets 0700, its lock and socket 0600", inside, true,
         [](const std::string& d) {
             EXPECT_EQ(modeOf(d) & 07777, 0700u);
             EXPECT_EQ(modeOf(d + "/overlay.lock") & 07777, 0600u);
             EXPECT_TRUE(S_ISSOCK(modeOf(d + "/overlay.sock")));
             EXPECT_EQ(modeOf(d + "/overlay.sock") & 07777, 0600u);
         }},
        {"a folder open to others is refused",
         [](const std::string& folder) {
             ::mkdir((folder + "/o").c_str(), 0755);
             ::chmod((folder + "/o").c_str(), 0755);
             return folder + "/o";
         },
         false, [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d + "/overlay.lock")); }},
        {"a link in place of the folder is refused",
         [](const std::string& folder) {
             ::mkdir((folder + "/real").c_str(), 0700);
             // The folder behind the link has the accepted mode 0700, so the link itself is the
             // only ground for refusing.
             std::filesystem::create_directory_symlink(folder + "/real", folder + "/o");
             return folder + "/o";
         },
         false, [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d + "/overlay.lock")); }},
        {"a link in place of the lock is refused",
         [](const std::string& folder) {
             ::mkdir((folder + "/o").c_str(), 0700);
             std::ofstream(folder + "/target") << "keep";
             std::filesystem::create_symlink(folder + "/target", folder + "/o/overlay.lock");
             return folder + "/o";
         },
         false, [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d + "/overlay.sock")); }},
        {"a regular overlay.sock is refused and kept",
         [](const std::string& folder) {
             ::mkdir((folder + "/o").c_str(), 0700);
             std::ofstream(folder + "/o/overlay.sock") << "keep";
             return folder + "/o";
         },
         false, [](const std::string& d) { EXPECT_TRUE(S_ISREG(modeOf(d + "/overlay.sock"))); }},
        {"a stale socket is replaced",
         [](const std::string& folder) {
             ::mkdir((folder + "/o").c_str(), 0700);
             leaveStaleSocket(folder + "/o/overlay.sock");
             return folder + "/o";
         },
         true, [](const std::string& d) { EXPECT_TRUE(connectPeer(d).valid()); }},
        {"a socket path of 104 bytes is refused, creating nothing",
         [](const std::string& folder) {
             const std::string prefix = folder + "/";
             // The name fills up whatever the temporary folder leaves: prefix + name + 13 bytes of
             // "/overlay.sock" is exactly 104. The temporary path must be short enough for this,
             // or the unsigned length wraps. The limit is stricter than Linux's own, whose
             // sun_path holds 108 bytes.
             return prefix + std::string(104 - prefix.size() - std::strlen("/overlay.sock"), 'd');
         },
         false, [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d)); }},
        {"a socket path of 103 bytes is taken",
         [](const std::string& folder) {
             const std::string prefix = folder + "/";
             return prefix + std::string(103 - prefix.size() - std::strlen("/overlay.sock"), 'd');
         },
         true, [](const std::string& d) { EXPECT_TRUE(connectPeer(d).valid()); }},
        {"a relative folder is refused", [](const std::string&) { return std::string("kirvo-overlay-relative"); },
         false, [](const std::string& d) { EXPECT_FALSE(std::filesystem::exists(d)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const std::string directory = c.prepare(folder.path());
        // Declared after the folder, so it is destroyed first and its files are still there while
        // it shuts down.
        ExternalOverlayReceiver receiver([](auto) {});
        EXPECT_EQ(receiver.start(directory), c.starts);
        c.check(directory);
    }
}

TEST(OverlayReceiverStart, OneReceiverPerFolderAndRestart) {
    ReceiverHarness first;
    ASSERT_TRUE(first.receiver().start(first.directory()));
    EXPECT_TRUE(first.receiver().start(first.directory())); // a second start changes nothing
    {
        // The inner scope makes the refused receiver's destructor run before the connection below,
        // so that check covers its cleanup as well as its failed start.
        ExternalOverlayReceiver second([](auto) {});
        EXPECT_FALSE(second.start(first.directory()));
    }
    // This connection closes at once but still uses up ordinal 1, which is why the one after the
    // restart is number 3.
    EXPECT_TRUE(connectPeer(first.directory()).valid()); // the refused one removed nothing

    auto one = connectPeer(first.directory());
    // Waiting for the hello proves the connection was accepted; otherwise stop could run while it
    // was still queued.
    ASSERT_EQ(nextByte(one.get()), 0x60);
    first.receiver().stop();
    EXPECT_FALSE(std::filesystem::exists(first.directory() + "/overlay.sock"));
    EXPECT_EQ(nextByte(one.get()), std::nullopt); // closed by the teardown
    ExternalOverlayReceiver other([](auto) {});
    EXPECT_TRUE(other.start(first.directory())); // the lock was released
    // The folder's lock has to be free again before the first receiver can restart in it.
    other.stop();

    // Listening again, the ordinals go on after the two connections before the stop.
    ASSERT_TRUE(first.receiver().start(first.directory()));
    auto three = connectPeer(first.directory());
    ASSERT_EQ(nextByte(three.get()), 0x60);
    ASSERT_TRUE(sendAll(three.get(), L::frame(1)));
    EXPECT_TRUE(first.waitFor("display 3@3 frame=1"));
}

TEST(OverlayReceiverConnections, HelloOrdinalsAndLimit) {
    ReceiverHarness h;
    ASSERT_TRUE(h.receiver().start(h.directory()));
    std::vector<platform::UniqueFd> open;
    // Reading each hello before opening the next connection makes the order of acceptance, and so
    // the ordinals, match the index: open[4] has ordinal 5.
    for (int k = 0; k < 8; ++k) {
        open.push_back(connectPeer(h.directory()));
        ASSERT_EQ(nextByte(open.back().get()), 0x60); // the hello, alone
    }
    auto ninth = connectPeer(h.directory());
    ASSERT_TRUE(ninth.valid());
    EXPECT_EQ(nextByte(ninth.get()), std::nullopt); // closed without the hello

    // The fifth connection accepted has ordinal 5, whether or not the four before it are open.
    for (int k = 0; k < 4; ++k) open[k].reset();
    ASSERT_TRUE(sendAll(open[4].get(), L::frame(1)));
    EXPECT_TRUE(h.waitFor("display 5@3 frame=1"));
    open[4].reset();
    // Also a point of synchronisation: the receiver has now handled this close, so a place is free
    // and the next connection cannot be refused for the limit.
    EXPECT_TRUE(h.waitFor("display none"));

    // Ordinals are never reused, and the refused ninth took none.
    auto next = connectPeer(h.directory());
    ASSERT_EQ(nextByte(next.get()), 0x60);
    ASSERT_TRUE(sendAll(next.get(), L::frame(1)));
    EXPECT_TRUE(h.waitFor("display 9@3 frame=1"));
}

TEST(OverlayReceiverConnections, ForeignUserGetsNoHello) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ReceiverHarness h;
    ASSERT_TRUE(h.receiver().start(h.directory()));
    // The child uses only its own socket and leaves through _exit, so it runs no destructors and
    // cannot tear down the harness it shares with the parent. Its exit code names the step that
    // failed: 10 for changing user, 11 for connecting, 12 for getting a byte or an error where end
    // of stream was expected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another effective user that may still reach the root-only folder.
        if (::seteuid(65534) != 0) ::_exit(10);
        ::setfsuid(0);
        // seteuid changes the file-system user along with the effective one, so setfsuid(0) has to
        // come after it. The path then still opens as root, while the socket's peer credentials
        // show the other user.
        auto fd = connectPeer(h.directory());
        if (!fd.valid()) ::_exit(11);
        std::uint8_t byte = 0;
        ::_exit(::recv(fd.get(), &byte, 1, 0) == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto own = connectPeer(h.directory()); // the refusal took no ordinal
    ASSERT_EQ(nextByte(own.get()), 0x60);
    ASSERT_TRUE(sendAll(own.get(), L::frame(1)));
    EXPECT_TRUE(h.waitFor("display 1@3 frame=1"));
}

TEST(OverlayReceiverLines, SocketReadsAndDrops) {
    struct Case {
        const char* name;
        std::vector<std::string> sends;
        bool dropped;
    };
    const std::string frame = L::frame(1);
    // A frame line of exactly 8192 bytes (white space inside its object), no line feed yet.
    const std::string longest = "{" + std::string(8193 - frame.size(), ' ') + frame.substr(1, frame.size() - 2);
    // The spaces in the second case never form a line, so that drop comes from the length alone,
    // while the third case is complete and fails in the decoder.
    const Case cases[] = {
        {"8192 unterminated bytes wait for their line feed", {longest, "\n"}, false},
        {"8193 unterminated bytes drop", {std::string(8193, ' ')}, true},
        {"a malformed frame drops", {"{\"version\":1}\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverHarness h;
        ASSERT_TRUE(h.receiver().start(h.directory()));
        auto peer = connectPeer(h.directory());
        ASSERT_EQ(nextByte(peer.get()), 0x60);
        for (const auto& piece : c.sends) ASSERT_TRUE(sendAll(peer.get(), piece));
        if (c.dropped) {
            EXPECT_EQ(nextByte(peer.get()), std::nullopt);
        } else {
            // A later frame getting through shows that the connection is still open and that the
            // line feed really ended the long line.
            ASSERT_TRUE(sendAll(peer.get(), L::frame(1000)));
            EXPECT_TRUE(h.waitFor("display 1@3 frame=1000"));
        }
    }
    // The pieces and the two lines each reached the host once, in order.
    ReceiverHarness h;
    ASSERT_TRUE(h.receiver().start(h.directory()));
    auto peer = connectPeer(h.directory());
    ASSERT_EQ(nextByte(peer.get()), 0x60);
    // No piece but the last contains a line feed, so the partial reads must produce no display of
    // their own.
    for (std::size_t at = 0; at < frame.size(); at += 100) ASSERT_TRUE(sendAll(peer.get(), frame.substr(at, 100)));
    ASSERT_TRUE(h.waitFor("display 1@3 frame=1"));
    // Sent in one call so that the three lines can arrive in a single read, where only the last
    // FRAME line counts and the display goes out before the mode.
    ASSERT_TRUE(sendAll(peer.get(), L::frame(2) + "FRAME\t1\tmanual\nFRAME\t1\tlocked\n"));
    // The mode is the last call expected, so the log can be compared as a whole once it has
    // appeared.
    ASSERT_TRUE(h.waitFor("mode 1 locked"));
    EXPECT_EQ(h.log(), (std::vector<std::string>{"display 1@3 frame=1", "display 1@3 frame=2", "mode 1 locked"}));
}

TEST(OverlayReceiverStatus, BytesForTheClaimantOnly) {
    ReceiverHarness h;
    ASSERT_TRUE(h.receiver().start(h.directory()));
    auto first = connectPeer(h.directory());
    ASSERT_EQ(nextByte(first.get()), 0x60);
    auto second = connectPeer(h.directory());
    ASSERT_EQ(nextByte(second.get()), 0x60);
    ASSERT_TRUE(sendAll(first.get(), L::frame(1)));
    // The first connection must be the claimant before the second sends anything, since the claim
    // goes to whichever is displayable first.
    ASSERT_TRUE(h.waitFor("display 1@3 frame=1"));
    ASSERT_TRUE(sendAll(second.get(), L::frame(1)));

    // Locked untrusted, manual trusted, following a window trusted, following none untrusted.
    for (const std::uint8_t status : {0x41, 0x4A, 0x4C, 0x43}) {
        h.receiver().publishStatus(status, 1);
        EXPECT_EQ(nextByte(first.get()), status);
        // Each report is followed by the same 0x60 byte as the hello. It has to be read here, or
        // the next round would take it for the status.
        EXPECT_EQ(nextByte(first.get()), 0x60);
    }
    // A report for a source that is not the claimant sends nothing: the next byte is the next report's.
    h.receiver().publishStatus(0x42, 2);
    h.receiver().publishStatus(0x44, 1);
    // Had the report for source 2 reached this connection, 0x42 would be read here instead.
    EXPECT_EQ(nextByte(first.get()), 0x44);

    // Once the claimant is gone, a report still meant for it reaches nobody, not even its successor.
    first.reset();
    // Both reports below must come after the handover. Without this wait, source 1 could still be
    // the claimant and source 2 would be ignored.
    ASSERT_TRUE(h.waitFor("display 2@3 frame=1"));
    h.receiver().publishStatus(0x41, 1);
    h.receiver().publishStatus(0x49, 2);
    // The second connection has had only its hello so far, so this also shows that becoming the
    // claimant sends no byte by itself.
    EXPECT_EQ(nextByte(second.get()), 0x49);
    EXPECT_EQ(nextByte(second.get()), 0x60);
}

} // namespace
} // namespace kirvo::overlay
