/*
 * Tests the frame format and the scripts built for the page. Frames are written with appendFrame
 * and read back through FrameDecoder, while broken headers are built by hand, since the writer
 * refuses to make some of them. The bridge tests compare generated JavaScript text, because the
 * page itself does not run here.
 */
#include "link/PageBridge.h"
#include "link/WebViewFrame.h"

#include <gtest/gtest.h>

namespace kirvo::webview {
namespace {

// Packs the four fields without any checks and apart from the writer's own code, so it can state
// lengths beyond the limits. No name or body bytes follow.
std::vector<std::uint8_t> header(std::uint32_t kind, std::uint32_t nameBytes, std::uint64_t id,
                                 std::uint32_t bodyBytes) {
    std::vector<std::uint8_t> out(kFrameHeaderBytes);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(kind >> (8 * i));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(nameBytes >> (8 * i));
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<std::uint8_t>(bodyBytes >> (8 * i));
    return out;
}

TEST(WebViewFrame, FramesRoundTripThroughTheDecoderInAnyPieces) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(appendFrame(bytes, FrameKind::emit, 0, "snapshot", R"({"a":1})"));
    ASSERT_TRUE(appendFrame(bytes, FrameKind::resource, 0x0102030405060708ull, "text/html", std::string(3000, 'x')));
    ASSERT_TRUE(appendFrame(bytes, FrameKind::pageGone, 9, {}, {}));
    ASSERT_TRUE(appendFrame(bytes, FrameKind::initData, 0, std::string(kMaxFrameNameBytes, 'k'), "1"));
    // The header is little-endian: kind, name length, id, body length.
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[4], 8);
    EXPECT_EQ(bytes[16], 7);
    // Pieces of 1 and 7 bytes split headers, 20 is exactly one header, and the last feeds all 3361
    // bytes at once, so one feed has to yield four frames.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{20}, bytes.size()}) {
        FrameDecoder decoder;
        std::vector<Frame> frames;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            decoder.feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
            Frame frame;
            while (decoder.next(frame) == FrameDecoder::Status::frame) frames.push_back(frame);
        }
        ASSERT_EQ(frames.size(), 4u) << "piece " << piece;
        EXPECT_EQ(frames[0].name, "snapshot");
        EXPECT_EQ(frames[0].body, R"({"a":1})");
        EXPECT_EQ(frames[1].kind, FrameKind::resource);
        EXPECT_EQ(frames[1].id, 0x0102030405060708ull);
        EXPECT_EQ(frames[1].body.size(), 3000u);
        EXPECT_EQ(frames[2].kind, FrameKind::pageGone);
        EXPECT_TRUE(frames[2].body.empty());
        EXPECT_EQ(frames[3].name.size(), kMaxFrameNameBytes);
    }
}

TEST(WebViewFrame, WriterRefusesWhatTheReaderWouldRefuse) {
    std::vector<std::uint8_t> bytes;
    // One byte over the limit. Refusal must leave the vector as it was, or a stray head would put
    // the stream out of step.
    EXPECT_FALSE(appendFrame(bytes, FrameKind::emit, 0, std::string(kMaxFrameNameBytes + 1, 'n'), {}));
    EXPECT_TRUE(bytes.empty());
}

TEST(WebViewFrame, MalformedHeadersCloseTheLinkForGood) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // The values sit just outside what is allowed: kinds 8 and 21 follow the last of each range,
    // and 257 is one more than the name limit. All ones must be read as a large unsigned length,
    // not as -1.
    const std::vector<Case> cases{
        {"kind 0", header(0, 0, 0, 0)},
        {"kind between the two ranges", header(8, 0, 0, 0)},
        {"kind past the last", header(21, 0, 0, 0)},
        {"name of 257 bytes", header(4, 257, 0, 0)},
        {"body over 64 MiB", header(4, 0, 0, static_cast<std::uint32_t>(kMaxFrameBodyBytes + 1))},
        {"body length all ones", header(4, 0, 0, 0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder;
        decoder.feed(c.bytes);
        Frame frame;
        EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::malformed) << c.what;
        // A good frame after a bad one is not read.
        std::vector<std::uint8_t> good;
        appendFrame(good, FrameKind::emit, 0, "e", "{}");
        decoder.feed(good);
        EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::malformed) << c.what;
    }
    // The largest body waits for its bytes instead of being refused.
    FrameDecoder decoder;
    // Exactly at the limit, so the decoder accepts the header and asks for more.
    decoder.feed(header(6, 0, 1, static_cast<std::uint32_t>(kMaxFrameBodyBytes)));
    Frame frame;
    EXPECT_EQ(decoder.next(frame), FrameDecoder::Status::needMore);
}

TEST(WebViewPageBridge, PayloadsReachThePageAsStringLiteralsWhateverTheyHold) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // Quotes, backslashes, control characters and the two Unicode line separators are escaped; a
    // closing script tag passes unchanged.
    const std::vector<Case> cases{
        {"plain", "\"plain\""},          {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},          {"line\xE2\x80\xA8sep\xE2\x80\xA9", "\"line\\u2028sep\\u2029\""},
        {"bell\x07", "\"bell\\u0007\""}, {"</script>", "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsStringLiteral(c.text), c.literal) << c.text;
    EXPECT_EQ(deliverEventScript("snap\"shot", R"({"s":"\u2028"})"),
              "window.__JUCE__&&window.__JUCE__.backend.deliverFromNative(\"snap\\\"shot\","
              "\"{\\\"s\\\":\\\"\\\\u2028\\\"}\");");
}

TEST(WebViewPageBridge, InitialisationDataKeepsItsOrderInsideTheBridgeScript) {
    const std::vector<std::pair<std::string, std::string>> init{{"kirvoStorage", R"("{\"a\":1}")"},
                                                                {"kirvoHost", R"({"x":"\u0007"})"}};
    const std::string script = pageBridgeScript(init);
    EXPECT_TRUE(script.starts_with("// window.__JUCE__"));
    const auto storage = script.find("kirvoStorage");
    const auto host = script.find("kirvoHost");
    ASSERT_NE(storage, std::string::npos);
    ASSERT_NE(host, std::string::npos);
    // Positions in the script stand for the order here: the key given first has to appear first.
    EXPECT_LT(storage, host);
    EXPECT_TRUE(script.ends_with("\");"));
}

} // namespace
} // namespace kirvo::webview
