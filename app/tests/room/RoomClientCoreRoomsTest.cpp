// Loopback rooms: which discovery files make a room, and the GET against a scripted server.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "unix/testing/RoomTestSupport.h"
#include "room/LoopbackHttp.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
// Follows a room from discovery to request. Client::rooms() reads a directory of small text files
// holding a magic line, pid, port and token, and returns a Room for each file it accepts.
// Client::get() uses the port and token of a Room to make one HTTP request, and
// room::okResponseBody() judges a raw response, which the last test does without a server. A
// refused file is left out of the list, and a refused request or response gives an empty optional.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The text ends in a newline, so splitting it gives four lines and an empty fifth piece; the "six
// pieces" case adds one newline more.
std::string discovery(const std::string& pid, const std::string& port, const std::string& token = kToken) {
    return "KIRVO_REROVEV_1\n" + pid + "\n" + port + "\n" + token + "\n";
}

/// A pid that named a process a moment ago and names none now.
std::string deadPid() {
    // The child has to be reaped as well as ended, since a zombie still holds its pid. _exit keeps
    // the child from running the exit handlers and flushing the buffers it copied from the test
    // process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

TEST(RoomClientCoreRooms, OnlyValidPrivateFilesOfLiveProcessesMakeRooms) {
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        mode_t mode;
        bool listed;
    };
    // The first row is the baseline, and each refused row departs from it in one respect. Pid 1 is
    // listed because the process only has to exist, not belong to this user. The token has to be
    // 32 characters with no upper case, and ports 0 and 65536 lie just outside the valid range.
    const Case cases[] = {
        {"valid", "room-1-a.txt", discovery(self, "8080"), 0600, true},
        {"mode 0644", "room-1-b.txt", discovery(self, "8080"), 0644, false},
        {"six pieces", "room-1-c.txt", discovery(self, "8080") + "\n", 0600, false},
        {"upper-case token", "room-1-d.txt", discovery(self, "8080", "0123456789ABCDEF0123456789abcdef"), 0600, false},
        {"31-character token", "room-1-e.txt", discovery(self, "8080", kToken.substr(1)), 0600, false},
        {"dead pid", "room-1-f.txt", discovery(deadPid(), "8080"), 0600, false},
        {"pid 0", "room-1-g.txt", discovery("0", "8080"), 0600, false},
        {"port 0", "room-1-h.txt", discovery(self, "0"), 0600, false},
        {"port 65536", "room-1-i.txt", discovery(self, "65536"), 0600, false},
        {"wrong magic", "room-1-j.txt", "KIRVO_REROVEV_2\n" + self + "\n8080\n" + kToken + "\n", 0600, false},
        {"name without room- prefix", "lobby-1-k.txt", discovery(self, "8080"), 0600, false},
        {"another user's live process (pid 1)", "room-1-l.txt", discovery("1", "8080"), 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps earlier files out of the count.
        TempDirectory dir;
        dir.write(c.file, c.text, c.mode);
        const auto rooms = Client::rooms(dir.path());
        // This has to be an assertion that stops the test, because rooms[0] is read next.
        ASSERT_EQ(rooms.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(rooms[0].token, kToken);
        }
    }
}

TEST(RoomClientCoreRooms, SymbolicLinksAreNotFollowedAndRoomsComeInNameOrder) {
    const std::string self = std::to_string(::getpid());
    TempDirectory dir;
    dir.write("room-10-x.txt", discovery(self, "1010"));
    dir.write("room-2-x.txt", discovery(self, "2002"));
    dir.write("room-1-x.txt", discovery(self, "1001"));
    TempDirectory elsewhere;
    elsewhere.write("target.txt", discovery(self, "3003"));
    // The link's name and the text it leads to would both make a room, so being a link is what
    // excludes it.
    std::filesystem::create_symlink(elsewhere.path() + "/target.txt", dir.path() + "/room-3-x.txt");

    const auto rooms = Client::rooms(dir.path());
    ASSERT_EQ(rooms.size(), 3u);
    // Names are ordered as text, not by number: after "room-1", a hyphen sorts before the 0 of
    // "room-10", and both come before "room-2".
    EXPECT_EQ(rooms[0].fileName, "room-1-x.txt");
    EXPECT_EQ(rooms[1], (Client::Room{"room-10-x.txt", ::getpid(), 1010, kToken}));
    EXPECT_EQ(rooms[2].fileName, "room-2-x.txt");

    ::chmod(dir.path().c_str(), 0750);
    // The files are unchanged; group access to the directory alone hides every room in it.
    EXPECT_TRUE(Client::rooms(dir.path()).empty());
    ::chmod(dir.path().c_str(), 0700);
}

class RoomClientCoreGet : public ::testing::Test {
protected:
    FakeHttpServer server;
    // Built by hand from the server's port, so these tests do not depend on discovery.
    Client::Room room() const { return {"room-1-a.txt", ::getpid(), server.port(), kToken}; }
};

TEST_F(RoomClientCoreGet, SendsTheBearerTokenAndReturnsTheBody) {
    server.setResponse(httpResponse("200 OK", "[{\"id\":\"a\"}]"));
    const auto body = Client::get(room(), "/sources");
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "[{\"id\":\"a\"}]");
    ASSERT_EQ(server.requests().size(), 1u);
    // The whole request is compared, which also fixes the header order and the port in Host.
    EXPECT_EQ(server.requests()[0], "GET /sources HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                        "\r\nAuthorization: Bearer " + kToken + "\r\nCache-Control: no-store\r\n\r\n");

    server.setResponse(httpResponse("200 OK", ""));
    // An empty body with status 200 is a success: the optional holds an empty vector, unlike the
    // empty optional of a failure.
    const auto empty = Client::get(room(), "/sources");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(RoomClientCoreGet, AnythingButATimelyStatus200WithinTheSizeLimitGivesNothing) {
    // The limit is inclusive: a body of exactly this size is returned whole, and the case below
    // with one byte more is refused.
    const std::string atLimit(Client::maxReplyPayloadBytes, 'x');
    server.setResponse(httpResponse("200 OK", atLimit));
    const auto full = Client::get(room(), "/pcm/a/4800");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), atLimit.size());

    // Takes the last two body bytes off a finished response, so "abcd" arrives as "ab" while the
    // header stays as written.
    const auto cut = [](std::string response) { return response.substr(0, response.size() - 2); };
    struct Case {
        std::string name;
        std::string response;
        std::chrono::milliseconds delay;
    };
    // The late answer is otherwise a good 200, so its 700 ms delay is what refuses it. The last
    // case has a good status line but lacks the blank line that ends the headers.
    const Case cases[] = {
        {"403", httpResponse("403 Forbidden", "no"), {}},
        {"503", httpResponse("503 Unavailable", ""), {}},
        {"1,100,001 bytes", httpResponse("200 OK", atLimit + "x"), {}},
        {"a body shorter than its Content-Length", cut(httpResponse("200 OK", "abcd")), {}},
        {"answer after 700 ms", httpResponse("200 OK", "[]"), std::chrono::milliseconds(700)},
        {"no header end", "HTTP/1.0 200 OK\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse(c.response, c.delay);
        EXPECT_FALSE(Client::get(room(), "/sources"));
    }
    // One path lacks the leading slash; the other holds a space, the character that separates the
    // parts of an HTTP request line.
    EXPECT_FALSE(Client::get(room(), "sources"));
    EXPECT_FALSE(Client::get(room(), "/a b"));
}

TEST(RoomClientCoreGetParse, StatusAndContentLengthDecideTheBody) {
    struct Case {
        std::string response;
        std::optional<std::string> body;
    };
    // Without a Content-Length, everything after the blank line is the body. With one, the body
    // has to be long enough: the lower-case header asks for 3 bytes, finds 2 and fails, which also
    // shows that the name matches in any case. 2000 is not taken as a 200 with a spare digit, and
    // two lengths that disagree are refused.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab", "ab"},
        {"HTTP/1.1 200\r\n\r\nabc", "abc"},
        {"HTTP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nab", std::nullopt},
        {"HTTP/1.0 2000 OK\r\n\r\nab", std::nullopt},
        {"HTTP/1.0 201 Created\r\n\r\nab", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        // The limit of 10 is above every body here, so size decides nothing.
        const auto body = room::okResponseBody(c.response, 10);
        ASSERT_EQ(body.has_value(), c.body.has_value());
        if (body) {
            EXPECT_EQ(std::string(body->begin(), body->end()), *c.body);
        }
    }
}

} // namespace
} // namespace kirvo::test
