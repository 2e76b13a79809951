/*
 * Tests the room server over real loopback connections and checks whole replies, status lines,
 * decoded packets and the files it leaves on disk. The fixture starts one server per test on a
 * fresh directory, and addSource attaches fake instances to the broker that the server reads from.
 * A request then goes out through httpExchange, and the reply is compared as text or decoded by
 * packet. The last test needs no server and calls the JSON writer directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RoomFixtures.h"
#include "room/RerovevRoomServer.h"
#include "room/RoomJson.h"
#include "wire/AnalysisWire.h"

namespace {
using kirvo::AnalysisSnapshot;
using kirvo::AnalysisWire;
using Broker = kirvo::RerovevBroker;
namespace fs = std::filesystem;
namespace test = kirvo::test;

// The rate equals the default of FakeInstance::configure, so a capture set up by addSource agrees
// with the format registered for it.
const Broker::Format kStereo{48000.0, {"L", "R"}};

class RerovevRoomServer : public ::testing::Test {
protected:
    test::TempDirectory directory;
    // No test here advances this clock, so the broker's time stands still and a slow machine
    // cannot age a source between two requests.
    test::ManualClock clock;
    // Instances outlive the broker, and the broker the server.
    std::vector<std::unique_ptr<test::FakeInstance>> instances;
    Broker broker{clock.function()};
    // Held by pointer so that a test can destroy the server early with reset() while the broker
    // and the directory live on.
    std::unique_ptr<kirvo::RerovevRoomServer> server = std::make_unique<kirvo::RerovevRoomServer>(broker);

    void SetUp() override {
        server->ensureStarted(directory.path);
        // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server
        // that is not running.
        ASSERT_TRUE(server->started());
    }

    // Returns the whole reply, head included. If the connection fails the result is a plain
    // message such as "connect failed", which no expected reply matches.
    std::string get(const std::string& path) { return test::httpExchange(server->port(), getRequest(path)); }
    std::string getRequest(const std::string& path) { return test::getRequest(path, server->token()); }

    // The broker is given pointers to the capture and the active flag, so each instance sits in
    // its own heap allocation: growing the vector moves the owners, not the instances. The source
    // is attached before its identity is set. Failures are EXPECTs because gtest's ASSERT macros
    // need a function that returns void.
    test::FakeInstance& addSource(const std::string& id, int frames, float value = 0.5f,
                                  const std::string& stemName = "Drums", Broker::Role role = Broker::Role::Stem) {
        instances.push_back(std::make_unique<test::FakeInstance>(id));
        test::FakeInstance& instance = *instances.back();
        instance.active = true;
        EXPECT_TRUE(broker.attach(id, &instance.capture, &instance.active));
        EXPECT_TRUE(instance.configure(kStereo.labels));
        EXPECT_TRUE(broker.updateIdentity(id, role, stemName, kStereo));
        EXPECT_TRUE(instance.push(frames, value, 0));
        return instance;
    }

    // A failed decode is reported, but the window is still returned. Callers therefore assert on
    // the sample count before they touch the first or last sample.
    static AnalysisSnapshot packet(const std::string& reply) {
        const std::string bytes = test::body(reply);
        AnalysisSnapshot window;
        EXPECT_EQ(AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false,
                                             window),
                  AnalysisWire::DecodeStatus::Ok);
        return window;
    }
};

TEST_F(RerovevRoomServer, StartWritesOnePrivateDiscoveryFileThatTheDestructorRemoves) {
    const std::string token = server->token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // With process id 4321 and a token that starts with 12345678 the name is
    // room-4321-12345678.txt, so servers in different processes do not share a file.
    const std::string name = "room-" + std::to_string(::getpid()) + "-" + token.substr(0, 8) + ".txt";
    EXPECT_EQ(directory.files(), std::vector<std::string>{name});
    EXPECT_EQ(server->discoveryPath(), directory.path + "/" + name);

    // lstat does not follow links, so the mode checked below belongs to the entry itself and not
    // to something it points at.
    struct stat info {};
    ASSERT_EQ(::lstat(server->discoveryPath().c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ifstream file(server->discoveryPath());
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "KIRVO_REROVEV_1\n" + std::to_string(::getpid()) + "\n" + std::to_string(server->port()) + "\n" +
                           token + "\n");

    // A second start in the same process changes nothing.
    server->ensureStarted(directory.path);
    EXPECT_EQ(server->token(), token);
    EXPECT_EQ(directory.files().size(), 1u);

    // The port has to be read before reset(), because the connection attempt below needs it after
    // the server is gone.
    const std::uint16_t port = server->port();
    server.reset();
    EXPECT_TRUE(directory.files().empty());
    EXPECT_FALSE(kirvo::platform::connectLoopbackTcp(port).valid());
}

TEST_F(RerovevRoomServer, FailedStartLeavesNoFileAndTheNextCallRetries) {
    test::TempDirectory open;
    // mkdtemp creates the directory with mode 0700, so this change alone is what makes it
    // unacceptable.
    ASSERT_EQ(::chmod(open.path.c_str(), 0755), 0);
    test::TempDirectory target;
    const std::string link = directory.path + "/link";
    // The link leads to a directory that is private and would do by itself, so the refusal can
    // only come from the link.
    ASSERT_EQ(::symlink(target.path.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"group and other bits", open.path},
        {"a symbolic link", link},
        {"a missing parent", directory.path + "/missing/room"},
    };
    for (const Case& c : cases) {
        kirvo::RerovevRoomServer other(broker);
        other.ensureStarted(c.path);
        EXPECT_FALSE(other.started()) << c.what;
    }
    EXPECT_TRUE(open.files().empty());
    EXPECT_TRUE(target.files().empty());

    // The same directory is accepted once its mode is 0700 again, so the earlier refusal left
    // nothing in it that blocks a start.
    ASSERT_EQ(::chmod(open.path.c_str(), 0700), 0);
    kirvo::RerovevRoomServer retried(broker);
    retried.ensureStarted(open.path);
    EXPECT_TRUE(retried.started());
    EXPECT_EQ(open.files().size(), 1u);
}

TEST_F(RerovevRoomServer, RepliesCarryExactHeadsAndAnEmptySourceList) {
    // The whole reply is compared, so the order of the header lines and the byte count count too:
    // "[]" gives a length of 2.
    EXPECT_EQ(get("/sources"), "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                               "Cache-Control: no-store\r\nConnection: close\r\n\r\n[]");
    EXPECT_EQ(test::httpExchange(server->port(), "GET /sources HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\nForbidden");
    EXPECT_EQ(test::body(get("/groups")), "[]");
}

// Requests that break two rules pin the order of the checks. POST without a token gets 405 and not
// 403, so the method is looked at before the token, and the overlong request without a token gets
// 400.
TEST_F(RerovevRoomServer, RequestsAreCheckedInOrder) {
    addSource("rerovev:a", 4096);
    const std::string token = server->token();
    // Keeps the right length but ends in another digit than the real token, so the two can never
    // be equal.
    const std::string wrongToken = std::string(31, '0') + (token.back() == '1' ? "2" : "1");
    struct Case {
        std::string request;
        const char* status;
    };
    const auto head = [](const std::string& firstLine, const std::string& authorization) {
        return firstLine + "\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n\r\n";
    };
    const std::string bearer = "Authorization: Bearer " + token;
    // 2,048 bytes without the blank line: the server reads them all, then refuses.
    std::string tooLong = "GET /sources HTTP/1.0\r\nX-Long: ";
    tooLong.resize(2048, 'a');
    // The 400 cases mark the edges of a well-formed route: 0 and 8193 frames are refused while
    // 8192 gets past parsing, and six digits are too many even for the value 16. The 503 cases are
    // well formed but have no window to serve, such as 8192 frames from a source that pushed 4096.
    const Case cases[] = {
        {head("GET /sources HTTP/1.0", "X-Other: 1"), "403 Forbidden"},
        {head("GET /sources HTTP/1.0", "authorization: Bearer " + token), "403 Forbidden"},
        {head("GET /sources HTTP/1.0", "Authorization: Bearer  " + token), "403 Forbidden"},
        {head("GET /sources HTTP/1.0", "Authorization: Bearer " + wrongToken), "403 Forbidden"},
        {head("GET /sources HTTP/1.0", bearer + " x"), "403 Forbidden"},
        {head("POST /sources HTTP/1.0", "X-Other: 1"), "405 Method Not Allowed"},
        {head("get /sources HTTP/1.0", bearer), "405 Method Not Allowed"},
        {head("GET /sources", bearer), "400 Bad Request"},
        {tooLong, "400 Bad Request"},
        {head("GET /sources?x HTTP/1.0", bearer), "404 Not Found"},
        {head("GET /groups/ HTTP/1.0", bearer), "404 Not Found"},
        {head("GET /pcm HTTP/1.0", bearer), "404 Not Found"},
        {head("GET /pcm/rerovev:a HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm//16 HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/" + std::string(129, 'a') + "/16 HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:a/0 HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:a/8193 HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:a/000016 HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:a/1x HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:a/ HTTP/1.0", bearer), "400 Bad Request"},
        {head("GET /pcm/rerovev:nobody/16 HTTP/1.0", bearer), "503 Unavailable"},
        {head("GET /pcm/rerovev:a/8192 HTTP/1.0", bearer), "503 Unavailable"},
        {head("GET /group/stem-9/16 HTTP/1.0", bearer), "503 Unavailable"},
        {head("GET /pcm/rerovev:a/16 HTTP/1.0", bearer), "200 OK"},
    };
    for (const Case& c : cases) {
        const std::string reply = test::httpExchange(server->port(), c.request);
        EXPECT_EQ(test::statusLine(reply), std::string("HTTP/1.0 ") + c.status) << c.request.substr(0, 80);
    }
}

// With an empty request httpExchange sends nothing and waits in recv, so it returns only when the
// server closes the connection. The second request shows that the server still answers afterwards.
TEST_F(RerovevRoomServer, ClientThatSendsNothingIsDroppedWithoutReply) {
    EXPECT_EQ(test::httpExchange(server->port(), ""), "");
    EXPECT_EQ(test::statusLine(get("/sources")), "HTTP/1.0 200 OK");
}

TEST_F(RerovevRoomServer, PcmRoutesServeVersionOnePackets) {
    addSource("rerovev:a/b", 8192, 0.25f);
    addSource("rerovev:c", 8192, 0.5f);

    // The id itself contains a slash, so the frame count must be taken from after the last one.
    // Five digits with a leading zero are still accepted and read as 8192.
    const AnalysisSnapshot source = packet(get("/pcm/rerovev:a/b/08192"));
    EXPECT_EQ(source.requestedFrames, 8192);
    EXPECT_EQ(source.actualFrames, 8192);
    EXPECT_TRUE(source.ready);
    EXPECT_EQ(source.labels, kStereo.labels);
    ASSERT_EQ(source.samples.size(), 2u * 8192u);
    EXPECT_EQ(source.samples.front(), 0.25f);

    const std::string reply = get("/group/stem-1/512");
    EXPECT_NE(reply.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    const AnalysisSnapshot sum = packet(reply);
    EXPECT_EQ(sum.actualFrames, 512);
    ASSERT_FALSE(sum.samples.empty());
    // Both sources are "Drums" stems of one format and so share a group: 0.25 + 0.5 = 0.75, which
    // a float holds exactly, hence the plain equality.
    EXPECT_EQ(sum.samples.back(), 0.75f);
    EXPECT_EQ(sum.generation, static_cast<std::uint32_t>(broker.groups().at(0).generation));
}

TEST_F(RerovevRoomServer, SourceListEscapesControlBytesAndKeepsUtf8) {
    instances.push_back(std::make_unique<test::FakeInstance>("rerovev:\x1f"));
    test::FakeInstance& instance = *instances.back();
    ASSERT_TRUE(broker.attach(instance.id, &instance.capture, &instance.active));
    // A hex escape takes in every hex digit that follows it. It ends here because "r" is not one;
    // a name going on with a to f would need a split literal.
    ASSERT_TRUE(broker.updateIdentity(instance.id, Broker::Role::Stem, "Bat\xC3\xA9ria \"1\"",
                                      Broker::Format{44100.0, {"\x01", "\\"}}));
    EXPECT_EQ(test::body(get("/sources")),
              "[{\"id\":\"rerovev:\\u001f\",\"active\":false,\"preferredRole\":\"Stem\",\"effectiveRole\":\"Stem\","
              "\"standby\":false,\"roomId\":\"local\",\"stemName\":\"Bat\xC3\xA9ria \\\"1\\\"\","
              "\"sampleRate\":44100.000000,\"labels\":[\"\\u0001\",\"\\\\\"],\"groupId\":\"stem-1\"}]");
    // An inactive source stays a member of its group: it is listed in memberIds, while onlineIds
    // is empty.
    EXPECT_EQ(test::body(get("/groups")),
              "[{\"id\":\"stem-1\",\"roomId\":\"local\",\"name\":\"Bat\xC3\xA9ria \\\"1\\\"\","
              "\"sampleRate\":44100.000000,\"labels\":[\"\\u0001\",\"\\\\\"],\"memberIds\":[\"rerovev:\\u001f\"],"
              "\"onlineIds\":[],\"generation\":1}]");
}

TEST(RerovevRoomServerJson, SourceRolesAndStandbyFollowTheElection) {
    Broker::Source master;
    master.id = "m";
    master.active = true;
    master.effectiveRole = Broker::Role::Master;
    // The copy keeps the preferred role, which is never set here and is expected to print as
    // Master. A standby thus shows as a source that prefers Master but acts as Stem.
    Broker::Source standby = master;
    standby.id = "s";
    standby.effectiveRole = Broker::Role::Stem;
    standby.standby = true;
    EXPECT_EQ(kirvo::sourcesJson({master, standby}),
              "[{\"id\":\"m\",\"active\":true,\"preferredRole\":\"Master\",\"effectiveRole\":\"Master\","
              "\"standby\":false,\"roomId\":\"\",\"stemName\":\"\",\"sampleRate\":0.000000,\"labels\":[],"
              "\"groupId\":\"\"},{\"id\":\"s\",\"active\":true,\"preferredRole\":\"Master\",\"effectiveRole\":"
              "\"Stem\",\"standby\":true,\"roomId\":\"\",\"stemName\":\"\",\"sampleRate\":0.000000,\"labels\":[],"
              "\"groupId\":\"\"}]");
}

} // namespace
