// The publisher against the real room-warden on a private temporary directory, fed the way a host
// feeds a Zadudiv instance: 1 s of a stereo 48 kHz sine in 10 ms blocks.

#include <gtest/gtest.h>

#include <cmath>

#include "RoomFixtures.h"
#include "WardenHarness.h"
#include "room/RerovevAuthorityPublisher.h"
#include "wire/AnalysisWire.h"

namespace kirvo::test {
namespace {

// 48000 / 480 gives 100 blocks of 10 ms each, the figure the sleep in feedOneSecond assumes. Were
// kBlock not a divisor of kRate, the last block would run past frame 48000 and the wait for
// sampleEnd == kRate would not match.
constexpr int kRate = 48000;
constexpr int kBlock = 480;

// A pure function of channel and absolute frame, so a test can recompute a sample later and
// compare it bit for bit. The channels differ in level and frequency, which makes swapped channels
// visible.
float sine(int channel, std::int64_t frame) {
    return static_cast<float>((channel == 0 ? 0.5 : 0.25) *
                              std::sin(2.0 * M_PI * (channel == 0 ? 997.0 : 441.0) * double(frame) / kRate));
}

class RerovevPublisherWarden : public ::testing::Test {
protected:
    RerovevBroker broker;
    FakeInstance instance{"rerovev:1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d"};

    void SetUp() override {
        ASSERT_TRUE(instance.configure({"L", "R"}));
        instance.active = true;
        // The broker receives pointers into the instance. Members are destroyed in reverse order,
        // so the instance dies before the broker, and TearDown has to detach it first.
        broker.attach(instance.id, &instance.capture, &instance.active);
        broker.updateIdentity(instance.id, RerovevBroker::Role::Master, "Stem 1",
                              RerovevBroker::Format{double(kRate), {"L", "R"}});
    }
    void TearDown() override {
        instance.active = false;
        broker.detach(instance.id);
    }

    /// One second of sine, block by block at the pace of a host.
    void feedOneSecond() {
        std::vector<float> left(kBlock), right(kBlock);
        // Deadlines are added up from one starting time rather than slept relative to now, so the
        // time spent computing sines does not stretch the second.
        auto next = std::chrono::steady_clock::now();
        for (std::int64_t at = 0; at < kRate; at += kBlock) {
            for (int i = 0; i < kBlock; ++i) {
                left[static_cast<std::size_t>(i)] = sine(0, at + i);
                right[static_cast<std::size_t>(i)] = sine(1, at + i);
            }
            const float* channels[2] = {left.data(), right.data()};
            instance.capture.feed.push(channels, 2, kBlock, at, kTransportPlaying, std::nullopt, std::nullopt);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }

    bool listedAsMaster(RunningWarden& warden) {
        Client c(warden.socket);
        const auto list = c.ask("L");
        return list && list->find("\"masterId\":\"" + instance.id + "\"") != std::string::npos;
    }

    // Gives -1.0 when there is no reply or no seconds key, which keeps a failed query apart from
    // an empty programme at 0.
    static double programmeSeconds(RunningWarden& warden) {
        Client c(warden.socket);
        const auto reply = c.ask("M");
        const std::string key = "\"seconds\":";
        const std::size_t at = reply ? reply->find(key) : std::string::npos;
        return at == std::string::npos ? -1.0 : std::strtod(reply->c_str() + at + key.size(), nullptr);
    }
};

/// The packet of an "S <id> <frames>" read; empty on any other reply.
std::optional<AnalysisSnapshot> sourceRead(RunningWarden& warden, const std::string& id, int frames) {
    Client c(warden.socket);
    const auto line = c.ask("S\t" + id + "\t" + std::to_string(frames));
    // rfind with position 0 tests only the prefix. The five characters of "DATA\t" are skipped,
    // and the rest is the byte count of the packet that follows on the same connection.
    if (!line || line->rfind("DATA\t", 0) != 0) return std::nullopt;
    const auto bytes = c.bytes(std::stoul(line->substr(5)));
    AnalysisSnapshot s;
    if (!bytes || AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), false,
                                             s) != AnalysisWire::DecodeStatus::Ok)
        return std::nullopt;
    return s;
}

TEST_F(RerovevPublisherWarden, BecomesMasterUploadsExactPcmAndRegistersAgainAfterACrash) {
    RunningWarden warden;
    ASSERT_TRUE(warden.ready);
    RerovevAuthorityPublisher publisher(instance.id, warden.dir.path(), broker);
    feedOneSecond();
    ASSERT_TRUE(waitUntil([&] { return listedAsMaster(warden); }));

    std::optional<AnalysisSnapshot> read;
    // An earlier read can succeed while the upload is still under way, so the wait also demands
    // that the packet ends at frame 48000. It then covers frames 31616 to 47999.
    ASSERT_TRUE(waitUntil([&] { return (read = sourceRead(warden, instance.id, 16384)) && read->sampleEnd == kRate; }));
    ASSERT_EQ(read->actualFrames, 16384);
    // Samples lie channel after channel: channel 1 starts at index 16384, and index i within a
    // channel is absolute frame 31616 + i.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16384; ++i)
            ASSERT_EQ(read->samples[static_cast<std::size_t>(c * 16384 + i)], sine(c, kRate - 16384 + i))
                << "channel " << c << " frame " << i;

    warden.process.kill(SIGKILL);
    // The loss must be seen before the restart; otherwise the final wait for role 1 could be met
    // by the status left from the first connection.
    ASSERT_TRUE(waitUntil([&] { return publisher.status().role == -1; }));
    // Restarting in the same directory matters, since the publisher was given that path once.
    // Nothing tells it about the new process.
    ASSERT_TRUE(warden.process.start({warden.dir.path()}) && warden.process.waitReady(warden.socket));
    EXPECT_TRUE(waitUntil([&] { return listedAsMaster(warden); }));
    EXPECT_TRUE(waitUntil([&] { return publisher.status().role == 1; }));
}

TEST_F(RerovevPublisherWarden, ImportsAnExportedSessionIntoAFreshService) {
    RunningWarden first;
    ASSERT_TRUE(first.ready);
    std::string image;
    double exported = 0.0;
    {
        RerovevAuthorityPublisher publisher(instance.id, first.dir.path(), broker);
        feedOneSecond();
        ASSERT_TRUE(waitUntil([&] { return programmeSeconds(first) >= 0.99; }));
        // Read before the image is requested and after feeding has ended, so it is the length the
        // imported programme must show.
        exported = programmeSeconds(first);
        Client c(first.socket);
        const auto line = c.ask("Q\t" + instance.id + "\t-");
        ASSERT_TRUE(line && line->rfind("STATE\t", 0) == 0) << line.value_or("no reply");
        // A failed read becomes an empty string here, which the next assertion turns into a test
        // failure.
        image = c.bytes(std::stoul(line->substr(6))).value_or("");
        ASSERT_FALSE(image.empty());
    }

    RunningWarden fresh;
    ASSERT_TRUE(fresh.ready);
    RerovevAuthorityPublisher publisher(instance.id, fresh.dir.path(), broker);
    // The first connection uploads the capture's history; the import then replaces the programme.
    ASSERT_TRUE(waitUntil([&] { return publisher.status().role == 1 && programmeSeconds(fresh) > 0.0; }));
    // Without this difference the equality below could hold before the import had done anything.
    ASSERT_NE(programmeSeconds(fresh), exported);
    publisher.queueSessionImport(std::vector<std::uint8_t>(image.begin(), image.end()));
    // Exact comparison of doubles works because both values are parsed by strtod from the same
    // kind of reply.
    EXPECT_TRUE(waitUntil([&] { return programmeSeconds(fresh) == exported; }));
    EXPECT_NE(publisher.status().resetResult, -1);
}

} // namespace
} // namespace kirvo::test
