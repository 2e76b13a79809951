// The recovery file: what the load trusts, what a save leaves behind, and how the master's first
// packet consumes a recovered checkpoint.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

#include "CheckpointRooms.h"

namespace kirvo::programme_testing {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return written;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// A room fed as master for 30 hops, saving into `dir`.
struct SavingRoom : ReadRoom {
    explicit SavingRoom(const PrivateDir& dir) {
        state.recoveryPath = dir.file("master-recovery.bin");
        feedHops(30);
    }
};

ssize_t failingWrite(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(RecoveryFile, ASaveWritesAPrivateImageAndAFailedOneKeepsTheOld) {
    PrivateDir dir;
    SavingRoom room(dir);
    const std::string path = room.state.recoveryPath;
    // A stray temporary file of another mode does not shape the saved file.
    ASSERT_TRUE(writeFile(path + ".tmp", "stray", 0644));
    room.services.saveRecovery(room.state);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(exists(path + ".tmp"));
    const std::string saved = readAll(path);
    const std::unique_ptr<Checkpoint> image = decoded(saved);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sessionSerial, room.programme().view.sessionSerial);

    // A write that fails leaves no temporary file and the earlier image.
    room.feedHops(10);
    room.services.recoveryWrite = &failingWrite;
    room.services.saveRecovery(room.state);
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(readAll(path), saved);

    // Nothing measured (after the room's reset): nothing is written and the older file stays.
    room.services.recoveryWrite = nullptr;
    ASSERT_EQ(room.master.send("X\tsrc:a\n"), "OK\n");
    room.services.saveRecovery(room.state);
    EXPECT_EQ(readAll(path), saved);
}

TEST(RecoveryFile, OnlyAPrivateDecodableFileIsLoaded) {
    PrivateDir dir;
    SavingRoom saving(dir);
    saving.services.saveRecovery(saving.state);
    const std::string path = saving.state.recoveryPath;
    const std::string good = readAll(path);
    ASSERT_FALSE(good.empty());
    const std::string elsewhere = dir.file("elsewhere.bin");

    struct Case {
        const char* name;
        std::function<bool()> make; ///< prepares the file at `path`; false skips the case
        bool loaded;
    };
    const std::vector<Case> cases{
        {"a good file", [&] { return writeFile(path, good, 0600); }, true},
        {"a symbolic link",
         [&] { return writeFile(elsewhere, good, 0600) && ::symlink(elsewhere.c_str(), path.c_str()) == 0; }, false},
        {"mode 0640", [&] { return writeFile(path, good, 0640); }, false},
        {"mode 0602", [&] { return writeFile(path, good, 0602); }, false},
        {"23 bytes", [&] { return writeFile(path, good.substr(0, 23), 0600); }, false},
        {"512 MiB and one byte",
         [&] { return writeFile(path, "", 0600) && ::truncate(path.c_str(), (off_t{1} << 29) + 1) == 0; }, false},
        {"an image that does not decode",
         [&] {
             std::string bad = good;
             bad[bad.size() / 2] ^= 0x40;
             return writeFile(path, bad, 0600);
         },
         false},
        {"a directory", [&] { return ::mkdir(path.c_str(), 0700) == 0; }, false},
        {"a FIFO without a writer", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }, false},
        {"another owner",
         [&] { return ::geteuid() == 0 && writeFile(path, good, 0600) && ::chown(path.c_str(), 65534, 65534) == 0; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ::unlink(elsewhere.c_str());
        if (!c.make()) continue; // "another owner" needs root
        ProgrammeRoom room;
        room.state.recoveryPath = path;
        room.services.loadRecovery(room.state);
        EXPECT_EQ(room.services.recovered() != nullptr, c.loaded);
        // A file that is ignored is not repaired either.
        if (!c.loaded) {
            EXPECT_TRUE(exists(path));
        }
    }
}

TEST(RecoveryFile, TheMastersFirstPacketConsumesTheRecoveredCheckpoint) {
    PrivateDir dir;
    std::uint64_t savedSerial = 0;
    double savedSeconds = 0.0;
    {
        SavingRoom saving(dir);
        saving.services.saveRecovery(saving.state);
        savedSerial = saving.programme().view.sessionSerial;
        savedSeconds = saving.programme().view.seconds;
    }
    const std::string path = dir.file("master-recovery.bin");

    // Another source's packets leave it in place; the master in another room drops it.
    {
        ReadRoom room;
        room.state.recoveryPath = path;
        room.services.loadRecovery(room.state);
        ASSERT_NE(room.services.recovered(), nullptr);
        room.master.send("D\n");
        Client& other = room.register8k("src:b");
        ASSERT_EQ(other.send(ProgrammeRoom::upload(sine(0, 800, 8000.0))), "OK\n");
        EXPECT_NE(room.services.recovered(), nullptr);
        other.send("D\n");
        Client& moved = room.connect();
        ASSERT_EQ(moved.send("R\tsrc:a\tM\tDrums\troom2\t8000\tL,R\t1\n"), "OK\n");
        ASSERT_EQ(moved.send(ProgrammeRoom::upload(sine(0, 800, 8000.0))), "OK\n");
        EXPECT_EQ(room.services.recovered(), nullptr);
        EXPECT_EQ(room.programme().archive.size(), 0u);
    }
    // The master in its room continues the saved measurement under a higher serial.
    ReadRoom room;
    room.state.recoveryPath = path;
    const DecodeProbe probe(room);
    room.services.loadRecovery(room.state);
    room.end = 30 * 800;
    room.feedHops(10);
    EXPECT_EQ(room.services.recovered(), nullptr);
    // Decoded at the load: the first packet only swapped the result in.
    EXPECT_EQ(probe.decodes, 1);
    EXPECT_EQ(probe.underMutex, 0);
    RerovevMasterProgramme& p = room.programme();
    EXPECT_GT(p.view.sessionSerial, savedSerial);
    EXPECT_NEAR(p.view.seconds, savedSeconds + 1.0, 1e-9);
    EXPECT_EQ(p.historyState().retainedHops, 40u);
}

} // namespace
} // namespace kirvo::programme_testing
