// Two uploaders and a room-reset loop on their own threads against one programme: every exchange
// is answered, and the programme ends consistent (runs under the thread sanitizer in CI).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ProgrammeRoom.h"

namespace kirvo::programme_testing {
namespace {

// Runs client connections on separate threads against one room, joins them, and then checks the
// reply counts and the final meters under the authority mutex. The expected end state must hold
// for any interleaving of the threads. The last test instead holds the history reaper at a gate,
// to show that requests are answered while an owner is still being stopped.
constexpr std::int32_t kBlock = 480;

TEST(ProgrammeThreaded, TwoUploadersAndARoomResetLoop) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    Client& stem = room.publisher("stem", "S");
    Client& resetter = room.connect();
    // Plain integers are enough: each is written by one thread and read only after that thread is
    // joined.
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
    // How many sessions there were depends on where the resets fell between uploads, so only the
    // agreement of serial and counter is checked, not an exact number.
    EXPECT_EQ(p.view.sessionSerial, p.sessionCounter);
    EXPECT_GE(p.sessionCounter, 1u);
    // 40 blocks of 480 frames end at 19200, and a reset must not move that position back.
    EXPECT_EQ(p.lastSampleEnd, 40 * kBlock);
}

TEST(ProgrammeThreaded, TwoStemsOfOneGroupAndAReader) {
    ProgrammeRoom room;
    Client& first = room.publisher("a", "S");
    Client& second = room.publisher("b", "S");
    Client& reader = room.connect();
    int okA = 0, okB = 0, readable = 0;
    const auto feed = [](Client& c, int& ok) {
        // Mapped uploads give both stems the same host positions for the same block.
        for (int b = 0; b < 40; ++b)
            ok += c.send(ProgrammeRoom::uploadMapped(sine(std::int64_t{b} * kBlock, kBlock))) == "OK\n";
    };
    std::thread a([&] { feed(first, okA); });
    std::thread b([&] { feed(second, okB); });
    std::thread r([&] {
        std::string gid;
        {
            std::lock_guard lock(room.state.authorityMutex);
            // Both stems registered before the threads started, so the group exists already. The
            // id is copied out so that the lock is not held during the requests.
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
    // The first block goes in before the threads start, so the reader finds a meter from its first
    // request. That is why all 80 reads must succeed and only 39 uploads are counted.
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
    // Ten blocks of 480 frames make one hop of 4800, so 19200 frames give four.
    EXPECT_EQ(m.hopCount, 4u);
}

// A history owner whose meter is replaced (a new generation) or released (the master is gone) is
// stopped by the reaper: the upload and the read that let it go are answered while its stop is
// still held back.
TEST(ProgrammeThreaded, ALetGoHistoryOwnerIsStoppedOffTheMutex) {
    ProgrammeRoom room;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> stopsHeld{0};
    room.programme().historyReaper().beforeStop = [&] {
        // Counted before the wait, so the test can see a stop that is still held.
        ++stopsHeld;
        std::unique_lock lock(gate);
        // The time limit keeps a failed test from hanging for good, and it is four times the 30
        // seconds allowed for a reply.
        opened.wait_for(lock, std::chrono::seconds(120), [&] { return open; });
    };
    Client& master = room.publisher("src");
    Client& reader = room.connect();
    for (int b = 0; b < 4; ++b) ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(b * kBlock, kBlock))), "OK\n");
    ASSERT_TRUE(room.programme().historyOwner);

    // Only a reply that waits for the held stop reaches the bound; the stop is held far longer.
    const auto answeredInTime = [](std::future<std::string>& reply) {
        return reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    auto upload = std::async(std::launch::async, [&] {
        // Generation 2 replaces the meter, which lets the first history owner go.
        return master.send(ProgrammeRoom::upload(sine(0, kBlock, 48000.0, 0.1, 2)));
    });
    EXPECT_TRUE(answeredInTime(upload));
    EXPECT_EQ(upload.get(), "OK\n");
    auto read = std::async(std::launch::async, [&] {
        // Ending the master's connection releases the second owner, and the read that follows must
        // find no programme.
        master.connection->finish();
        return reader.send("M\n");
    });
    EXPECT_TRUE(answeredInTime(read));
    EXPECT_EQ(read.get(), "ERR unavailable\n");
    EXPECT_EQ(stopsHeld.load(), 1); // the second waits behind the first
    {
        std::lock_guard lock(gate);
        // Changed under the gate's mutex, so a waiting stop cannot miss it. The second stop finds
        // the gate open and passes straight through.
        open = true;
    }
    opened.notify_all();
    // Waits for both stops to finish; the count of two is certain only after this.
    room.programme().historyReaper().drain();
    EXPECT_EQ(stopsHeld.load(), 2);
    std::lock_guard lock(room.state.authorityMutex);
    EXPECT_FALSE(room.programme().meter);
    EXPECT_FALSE(room.programme().historyOwner);
}

} // namespace
} // namespace kirvo::programme_testing
