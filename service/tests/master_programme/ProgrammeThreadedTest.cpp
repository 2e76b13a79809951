// Two uploaders and a room-reset loop on their own threads against one programme: every exchange
// is answered, and the programme ends consistent (runs under the thread sanitizer in CI).

#include <gtest/gtest.h>

#include <thread>

#include "ProgrammeRoom.h"

namespace kirvo::programme_testing {
namespace {

constexpr std::int32_t kBlock = 480;

TEST(ProgrammeThreaded, TwoUploadersAndARoomResetLoop) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    Client& stem = room.publisher("stem", "S");
    Client& resetter = room.connect();
    int masterOk = 0, stemOk = 0, resets = 0;
    std::thread a([&] {
        for (int b = 0; b < 40; ++b)
            masterOk += master.send(ProgrammeRoom::upload(sine(std::int64_t{b} * kBlock, kBlock))) == "OK\n";
    });
    std::thread s([&] {
        for (int b = 0; b < 40; ++b)
            stemOk += stem.send(ProgrammeRoom::upload(sine(std::int64_t{b} * kBlock, kBlock))) == "OK\n";
    });
    std::thread r([&] {
        for (int i = 0; i < 4; ++i) {
            resets += resetter.send("X\tsrc\n") == "OK\n";
            std::this_thread::yield();
        }
    });
    a.join();
    s.join();
    r.join();
    EXPECT_EQ(masterOk, 40);
    EXPECT_EQ(stemOk, 40);
    EXPECT_EQ(resets, 4);
    std::lock_guard lock(room.state.authorityMutex);
    const RerovevMasterProgramme& p = room.programme();
    EXPECT_EQ(p.view.sourceId, "src");
    EXPECT_EQ(p.view.sessionSerial, p.sessionCounter);
    EXPECT_GE(p.sessionCounter, 1u);
    EXPECT_EQ(p.lastSampleEnd, 40 * kBlock);
}

TEST(ProgrammeThreaded, TwoStemsOfOneGroupAndAReader) {
    ProgrammeRoom room;
    Client& first = room.publisher("a", "S");
    Client& second = room.publisher("b", "S");
    Client& reader = room.connect();
    int okA = 0, okB = 0, readable = 0;
    const auto feed = [](Client& c, int& ok) {
        for (int b = 0; b < 40; ++b)
            ok += c.send(ProgrammeRoom::uploadMapped(sine(std::int64_t{b} * kBlock, kBlock))) == "OK\n";
    };
    std::thread a([&] { feed(first, okA); });
    std::thread b([&] { feed(second, okB); });
    std::thread r([&] {
        std::string gid;
        {
            std::lock_guard lock(room.state.authorityMutex);
            gid = room.state.authority.groups().at(0).id;
        }
        for (int i = 0; i < 40; ++i) readable += reader.send("LOUDNESS\tG\t" + gid + "\n").front() == '{';
    });
    a.join();
    b.join();
    r.join();
    EXPECT_EQ(okA, 40);
    EXPECT_EQ(okB, 40);
    std::lock_guard lock(room.state.authorityMutex);
    ASSERT_EQ(room.services.groupMeters().size(), 1u);
    EXPECT_EQ(room.services.groupMeters().begin()->second.sampleEnd, 40 * kBlock);
    EXPECT_EQ(room.services.stemMeters().size(), 2u);
}

TEST(ProgrammeThreaded, AStemUploaderAndReadersOfItsMeter) {
    ProgrammeRoom room;
    Client& stem = room.publisher("a", "S");
    ASSERT_EQ(stem.send(ProgrammeRoom::upload(sine(0, kBlock))), "OK\n");
    Client& reader = room.connect();
    int ok = 0, answered = 0;
    std::thread s([&] {
        for (int b = 1; b < 40; ++b)
            ok += stem.send(ProgrammeRoom::upload(sine(std::int64_t{b} * kBlock, kBlock))) == "OK\n";
    });
    std::thread r([&] {
        for (int i = 0; i < 40; ++i) {
            answered += reader.send("LOUDNESS\ta\n").front() == '{';
            answered += reader.send("RMS\tS\ta\n").front() == '{';
        }
    });
    s.join();
    r.join();
    EXPECT_EQ(ok, 39);
    EXPECT_EQ(answered, 80);
    std::lock_guard lock(room.state.authorityMutex);
    const StemMeter& m = room.services.stemMeters().at("a");
    EXPECT_EQ(m.sampleEnd, 40 * kBlock);
    EXPECT_EQ(m.hopCount, 4u);
}

} // namespace
} // namespace kirvo::programme_testing
