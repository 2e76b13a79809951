// Files nothing can meter, opened by the live self-test and by the offline one in the application
// (WebKitGTK): each run ends with the file's reason, never waiting for a decoder, never "null".

#include "AppRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace kirvo::test {
namespace {

/// A 16-bit PCM WAV file declaring `channels` at 48 kHz, with `dataBytes` of silence.
std::string pcmWav(std::uint16_t channels, std::uint32_t dataBytes) {
    std::string out;
    // Shifting out the low byte first gives the little-endian order WAV needs on any host: 48000
    // (0xBB80) becomes 80 BB 00 00.
    const auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 36 more header bytes plus the data, so
    // 4836 for 4800 bytes of silence.
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(48000);
    u32(48000U * 2U * channels);
    u16(static_cast<std::uint16_t>(2 * channels));
    u16(16);
    out += "data";
    u32(dataBytes);
    out.append(dataBytes, '\0');
    return out;
}

// `reason` is the bare text; the test wraps it differently for each mode.
struct BadFile {
    const char* name;
    std::string bytes;
    const char* reason;
};

TEST(BadFilesRun, EachFileEndsWithItsReasonLiveAndOffline) {
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    TempFolder folder;
    // Cutting at 30 bytes keeps the 20 bytes up to the format chunk's body and only 10 of its 16.
    // The 33-channel file is well formed, with 480 whole frames of 66 bytes, so only its width can
    // be refused.
    const BadFile files[] = {
        {"empty.wav", "", "the file is empty"},
        {"header30.wav", pcmWav(2, 4800).substr(0, 30),
         "the header is damaged or cut short (no complete format chunk)"},
        {"notes.wav", "These are my notes for the mix, not audio.\n", "not a WAV file (no RIFF header)"},
        {"wide33.wav", pcmWav(33, 33 * 2 * 480), "unsupported channel count 33"},
    };
    for (const auto& f : files) {
        const std::string path = folder.path + "/" + f.name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the application starts.
        std::ofstream(path, std::ios::binary) << f.bytes;
        // The closing quote in each pattern makes the reason end the message, with nothing
        // appended.
        const std::pair<const char*, std::string> modes[] = {
            {"--selftest-offline", std::string("\"error\":\"") + f.reason + "\""},
            {"--selftest", std::string("\"error\":\"Could not decode this file (") + f.reason + ")\""},
        };
        for (const auto& [mode, expected] : modes) {
            SCOPED_TRACE(std::string(f.name) + " " + mode);
            AppRunOptions options;
            options.args = {mode, path, "--seconds", "1"};
            const auto run = runApp(options);
            const auto lines = linesWith(run.out, "KIRVO-SELFTEST");
            // Fatal, because `front()` below needs a line to exist.
            ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
            EXPECT_NE(lines.front().find(expected), std::string::npos) << lines.front();
            EXPECT_EQ(lines.front().find("null"), std::string::npos) << lines.front();
        }
    }
}

} // namespace
} // namespace kirvo::test
