/*
 * Posts JSON bodies to BridgeMessages and checks which host call each one causes. A row of the
 * table names a launch mode, a body and the call expected from it; the mode becomes command line
 * arguments, those go through the real parser, and the resulting config is handed to
 * BridgeMessages together with a host that turns its calls into text. The whole list of recorded
 * calls is compared, so a second or unwanted call fails a row just as a missing one does. Results
 * therefore depend on parseCommandLine as well as on the message rules.
 */
#include "shell/BridgeMessages.h"
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo {
namespace {

// Writes what the entry asked for as one text per call.
struct RecordingHost final : MessageHost {
    // The true argument gives sorted keys at each level, so the expected text doesn't depend on
    // the order in the body: {"z":1,"a":{"y":1,"b":2}} is recorded as {"a":{"b":2,"y":1},"z":1}.
    // native() below leaves it out and keeps the order the body came in.
    void log(const JsonValue& record) override { calls.push_back("log " + record.toJson(true)); }
    void finish(const ExitLine& line) override {
        calls.push_back("finish " + std::to_string(line.status) + " " + line.object.toJson(true));
    }
    // The decoded bytes are written out as characters, which lets a row show that decoding took
    // place: "aGk=" arrives as "hi". Rows should therefore use content that is readable as text.
    void writeScriptFile(const std::string& path, const std::vector<std::uint8_t>& bytes) override {
        calls.push_back("file " + path + " " + std::string(bytes.begin(), bytes.end()));
    }
    void writeScriptSnapshot(const std::string& path, const std::string& token) override {
        calls.push_back("snapshot " + path + " " + token);
    }
    void save(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
        calls.push_back("save " + name + " " + std::string(bytes.begin(), bytes.end()));
    }
    void native(const JsonValue& body, const MessageSender&) override { calls.push_back("native " + body.toJson()); }
    std::vector<std::string> calls;
};

struct Case {
    const char* mode; ///< "script", "analysis", "capture", "tf" or "" (ordinary run)
    const char* body;
    const char* expected; ///< the one call, or "" for none
};

// One text serves all the refusals of a script file: a name with a slash, a leading dot, an empty
// name, an embedded NUL, malformed or absent base64, and the wrong mode. The record doesn't tell
// these reasons apart.
const char kIgnoredFile[] = R"(log {"level":"warn","msg":"ignored selftest-script-file message","type":"log"})";

// A result message ends the run with status 2 as soon as it has an "error" key, even if its value
// is null; without the key the status is 0, whether or not "ok" is present. A refused script file
// is logged, while a refused snapshot leaves no call at all, and a token that isn't a string is
// passed on as empty text. A save lacking a name or decodable base64 is logged as an ordinary
// record, and so is an object with no usable type. Bodies that aren't objects are dropped.
const Case kCases[] = {
    {"script", R"({"type":"selftest-script","ok":true})", R"(finish 0 {"ok":true,"type":"selftest-script"})"},
    {"script", R"({"type":"selftest-script","error":null})", R"(finish 2 {"error":null,"type":"selftest-script"})"},
    {"script", R"({"type":"selftest-script","error":"no"})", R"(finish 2 {"error":"no","type":"selftest-script"})"},
    {"analysis", R"({"type":"selftest-analysis","x":[1.5]})", R"(finish 0 {"type":"selftest-analysis","x":[1.5]})"},
    {"capture", R"({"type":"selftest-capture-selection"})", R"(finish 0 {"type":"selftest-capture-selection"})"},
    {"tf", R"({"type":"selftest","error":{}})", R"(finish 2 {"error":{},"type":"selftest"})"},
    {"", R"({"type":"selftest","ok":true})",
     R"(log {"level":"warn","msg":"ignored selftest message: host is in a different mode","type":"log"})"},
    {"analysis", R"({"type":"selftest-script"})",
     R"(log {"level":"warn","msg":"ignored selftest-script message: host is not in --selftest-script mode","type":"log"})"},
    {"script", R"({"type":"selftest-analysis"})",
     R"(log {"level":"warn","msg":"ignored selftest-analysis message: host is not in --selftest-analysis mode","type":"log"})"},
    {"script", R"({"type":"selftest-capture-selection"})",
     R"(log {"level":"warn","msg":"ignored selftest-capture-selection message: host is not in --selftest-capture-selection mode","type":"log"})"},
    {"script", R"({"type":"selftest-script-file","name":"a.txt","base64":"aGk="})", "file out/a.txt hi"},
    {"script", R"({"type":"selftest-script-file","name":"../a.txt","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":"x/a.txt","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":".hidden","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":"","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":"a\u0000b","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":"a.txt","base64":"a G k="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-file","name":"a.txt"})", kIgnoredFile},
    {"analysis", R"({"type":"selftest-script-file","name":"a.txt","base64":"aGk="})", kIgnoredFile},
    {"script", R"({"type":"selftest-script-snapshot","name":"s.png","token":"t1"})", "snapshot out/s.png t1"},
    {"script", R"({"type":"selftest-script-snapshot","name":"s.png","token":5})", "snapshot out/s.png "},
    {"script", R"({"type":"selftest-script-snapshot","name":"../s.png"})", ""},
    {"script", R"({"type":"selftest-script-snapshot","name":".s.png"})", ""},
    {"analysis", R"({"type":"selftest-script-snapshot","name":"s.png"})", ""},
    {"script", R"({"type":"native","cmd":"list"})", R"(native {"type":"native","cmd":"list"})"},
    {"script", R"({"type":"native","cmd":7})", ""},
    {"", R"({"type":"log","msg":"m","z":1,"a":{"y":1,"b":2}})",
     R"(log {"a":{"b":2,"y":1},"msg":"m","type":"log","z":1})"},
    {"", R"({"msg":"no type"})", R"(log {"msg":"no type"})"},
    {"", R"({"type":42})", R"(log {"type":42})"},
    {"", R"({"type":"save","name":"a","base64":"!!"})", R"(log {"base64":"!!","name":"a","type":"save"})"},
    {"", R"({"type":"save","name":"board.json","base64":"e30="})", "save board.json {}"},
    {"", R"({"type":"save","base64":"e30="})", R"(log {"base64":"e30=","type":"save"})"},
    {"", R"([1,2])", ""},
    {"", R"("text")", ""},
};

// The "out" directory given here is the prefix in expected texts such as "file out/a.txt hi", so
// the two must change together. A mode not listed gives no arguments, which is the ordinary run.
std::vector<std::string> argsFor(std::string_view mode) {
    if (mode == "script") return {"--selftest-script", "s.js", "--selftest-out", "out"};
    if (mode == "analysis") return {"--selftest-analysis"};
    if (mode == "capture") return {"--selftest-capture-selection"};
    if (mode == "tf") return {"--selftest-tf"};
    return {};
}

class BridgeMessagesTable : public testing::TestWithParam<Case> {};

TEST_P(BridgeMessagesTable, EachBodyFindsItsRule) {
    const Case& c = GetParam();
    const LaunchConfig config = parseCommandLine(argsFor(c.mode)).config;
    RecordingHost host;
    BridgeMessages messages(config, host);
    const auto body = JsonValue::parse(c.body);
    // Stops at a row whose body isn't valid JSON, since the next statement dereferences the
    // result.
    ASSERT_TRUE(body) << c.body;
    // Rows share one sender, and the recording host ignores it, so nothing here checks who sent a
    // message; NativeRoutesTable covers that.
    messages.receive(*body, MessageSender{true, true, "file:///r/web/index.html"});
    // An empty expected text has to become an empty list. Wrapped as it is, it would be a list
    // with one empty string and never equal "no calls".
    const std::vector<std::string> expected =
        *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
    EXPECT_EQ(host.calls, expected) << c.mode << " " << c.body;
}

// A row added to kCases becomes a test by itself. The tests are numbered rather than named, which
// is why the assertions print the mode and body.
INSTANTIATE_TEST_SUITE_P(Bodies, BridgeMessagesTable, testing::ValuesIn(kCases));

} // namespace
} // namespace kirvo
