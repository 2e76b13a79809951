// A master uploads steadily while the service is killed at random moments (during a recovery save
// too) and restarted. Each time the recovery file is absent or decodes, and once the master uploads
// again the measurement of the last complete image is served again under a higher serial: only audio
// after the last save may be lost.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "master/RerovevMasterSessionCodec.h"
#include "master_programme/ProgrammeRoom.h"
#include "JsonNumber.h"
#include "warden/WardenHarness.h"
#include "warden/platform/RecoveryFile.h"

namespace kirvo {
namespace {

using recovery_testing::number;

using Checkpoint = RerovevMasterProgramme::Checkpoint;

constexpr double kRate = 8000.0;
constexpr std::int32_t kPacketFrames = 8000; // ten 100 ms hops
const char* const kRegister = "R\tsrc:a\tM\tDrums\troom1\t8000\tL,R\t1";

/// The checkpoint in the recovery file, null when there is no file; a file that is there must load
/// and decode (`broken` otherwise).
std::unique_ptr<Checkpoint> readRecovery(const std::string& path, bool& broken) {
    broken = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return nullptr;
    std::vector<std::uint8_t> bytes;
    auto c = std::make_unique<Checkpoint>();
    broken = !platform::readRecoveryFile(path, bytes) ||
             RerovevMasterSessionCodec::decode(bytes.data(), bytes.size(), *c) != RerovevMasterSessionCodec::kDecodeOk;
    return broken ? nullptr : std::move(c);
}

/// The inode of `path`, 0 when there is none: every save puts a new file in place.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/// Every quoted-or-bare integer value of `key`, in order.
std::vector<std::uint64_t> integers(const std::string& json, const std::string& key) {
    std::vector<std::uint64_t> out;
    const std::string pattern = "\"" + key + "\":";
    for (std::size_t at = json.find(pattern); at != std::string::npos; at = json.find(pattern, at + 1)) {
        std::size_t p = at + pattern.size();
        if (json[p] == '"') ++p;
        out.push_back(std::strtoull(json.c_str() + p, nullptr, 10));
    }
    return out;
}

/// A DATA reply's JSON text, or empty.
std::string data(test::Client& client, const std::string& line) {
    const std::optional<std::string> head = client.ask(line);
    if (!head || head->rfind("DATA\t", 0) != 0) return {};
    const std::optional<std::string> body = client.bytes(std::stoul(head->substr(5)));
    return body ? *body : std::string{};
}

/// Checks the restarted service against the last complete image, after the master's next packet,
/// which began at `resumedAt`; `lost` tells whether the measurement lost audio in an earlier
/// restart, and learns whether it lost some in this one.
void expectServedAgain(test::Client& client, const Checkpoint& image, std::int64_t resumedAt, bool& lost) {
    const std::optional<std::string> m = client.ask("M");
    ASSERT_TRUE(m.has_value());
    const double serial = number(*m, "sessionSerial");
    EXPECT_GT(serial, static_cast<double>(image.sessionSerial)) << *m;
    EXPECT_GE(number(*m, "seconds"), image.seconds) << *m;
    // Audio uploaded after the save was lost with the service: the measurement says so, from
    // then on.
    ASSERT_TRUE(image.sampleEndKnown);
    lost = lost || image.sampleEnd < resumedAt;
    EXPECT_NE(m->find(lost ? "\"incomplete\":true" : "\"incomplete\":false"), std::string::npos)
        << "saved up to " << image.sampleEnd << ", resumed at " << resumedAt << ": " << *m;
    // The steady tone keeps the integrated loudness of the image.
    EXPECT_NEAR(number(*m, "i"), image.i, 0.05) << *m;
    const std::string id = "src:a";
    const std::string serialText = std::to_string(static_cast<std::uint64_t>(serial));

    // The held hops of the image come first, with their programme ordinals.
    std::vector<std::uint64_t> ordinals;
    for (const auto& s : image.archive)
        for (const auto& hop : s.hops) ordinals.push_back(s.base + hop.ordinal);
    const std::string hops = data(client, "J\t" + id + "\t" + serialText + "\t-\t256");
    const std::vector<std::uint64_t> served = integers(hops, "ordinal");
    ASSERT_GE(served.size(), std::min<std::size_t>(256, ordinals.size())) << hops.substr(0, 200);
    for (std::size_t k = 0; k < std::min<std::size_t>(256, ordinals.size()); ++k)
        ASSERT_EQ(served[k], ordinals[k]) << k;

    // The one-second timeline holds at least the saved rows.
    const std::string timeline = data(client, "W\t" + id + "\t" + serialText + "\t-\t1024");
    ASSERT_FALSE(timeline.empty());
    if (image.hasTimeline) {
        EXPECT_GE(number(timeline, "total"), static_cast<double>(image.savedTimeline.total));
    }
}

TEST(WardenCrash, OnlyAudioAfterTheLastSaveIsLost) {
    test::TempDir dir;
    const std::string socket = dir.file("authority.sock");
    const std::string recovery = dir.file("master-recovery.bin");
    std::mt19937 random(30);
    std::int64_t end = 0; // the master's sample count goes on over every restart
    std::unique_ptr<Checkpoint> last;
    ino_t savedInode = 0;
    int restored = 0;
    bool lost = false; // some restart lost audio of this measurement

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        test::WardenProcess warden;
        ASSERT_TRUE(warden.start({dir.path(), "150"}));
        ASSERT_TRUE(warden.waitReady(socket));
        // Generous (the client's default): a save holds the service mutex while it builds the
        // checkpoint, slow when sanitized on a busy machine.
        test::Client master(socket);
        ASSERT_TRUE(master.connected());
        ASSERT_EQ(master.ask(kRegister), "OK");

        const auto upload = [&] {
            const std::string bytes =
                programme_testing::ProgrammeRoom::upload(programme_testing::sine(end, kPacketFrames, kRate));
            if (!master.send(bytes) || master.line() != std::optional<std::string>("OK")) return false;
            end += kPacketFrames;
            // Uploads are no heartbeat: a round that runs long on a busy machine keeps its master.
            return master.ask("H") == std::optional<std::string>("OK");
        };
        if (last) {
            const std::int64_t resumedAt = end;
            ASSERT_TRUE(upload());
            expectServedAgain(master, *last, resumedAt, lost);
            ++restored;
        }

        // Upload steadily until this run saved once (a new file replaced the old one), then for a
        // random while longer, and kill at a random moment of the save cycle.
        const auto deadline = std::chrono::steady_clock::now() + test::kHangBound;
        while (inode(recovery) == savedInode && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(upload());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(inode(recovery), savedInode) << "this run never saved";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 300);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(upload());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 160));
        warden.kill(SIGKILL);
        savedInode = inode(recovery);

        bool broken = false;
        std::unique_ptr<Checkpoint> image = readRecovery(recovery, broken);
        ASSERT_FALSE(broken) << "a recovery file that does not load";
        // Once a file was saved it is only ever replaced whole.
        if (last) {
            ASSERT_NE(image, nullptr);
        }
        if (image) {
            struct stat st {};
            ASSERT_EQ(::stat(recovery.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            last = std::move(image);
        }
    }
    EXPECT_EQ(restored, 3);
}

} // namespace
} // namespace kirvo
