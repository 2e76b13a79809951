/*
 * Scripts a fake audio system with PCM hints, capture formats and a sound-server view, then checks
 * the device lists and lookups NativeInput derives from them. Hints decide which inputs exist and
 * in what order, capture formats decide their channel count and rate, and the server view supplies
 * the outputs. Each test fills in the fake before it queries, since the results depend on what the
 * fake holds at that moment.
 */
#include "input/NativeInput.h"
#include "input/platform/FakeAudioSystem.h"

#include <gtest/gtest.h>

namespace {

using kirvo::CaptureFormats;
using kirvo::FakeAudioSystem;
using kirvo::NativeInput;
using kirvo::SoundServerSink;
using kirvo::SoundServerView;
using Device = NativeInput::Device;

// Allows 1 to 32 channels including stereo, and 48 kHz, so a PCM with these formats is listed with
// 2 channels at 48000.
CaptureFormats stereoAt48k() {
    return {1, 32, true, true, 48000};
}

// Two outputs; the default one ("speakers", index 7) is not the first.
SoundServerView twoOutputs() {
    return {"speakers", {{3, "hdmi", "HDMI", 2, 48000}, {7, "speakers", "Built-in Speakers", 6, 44100}}};
}

// The expected ids 1, 2, 3 number the entries that are kept, not the hints: the hw PCM is the
// second hint but gets id 1. The name is the description up to its first line break, and an empty
// description gives an empty name.
TEST(AudioDevices, InputsAreCapturablePcmsInHintOrderWithoutNullOrOutputOnlyOnes) {
    FakeAudioSystem system;
    system.hints = {
        {"null", "Discard all samples", ""},
        {"hw:CARD=A,DEV=0", "Card A\nDirect hardware device", ""},
        {"front:CARD=A,DEV=0", "Card A\nFront output", "Output"},
        {"dsnoop:CARD=A,DEV=0", "Card A\nShared capture", "Input"},
        {"unplugged", "Gone", ""},
        {"bare", "", ""},
    };
    // "unplugged" is missing here, so it drops out for having no capture formats. "null" and the
    // front PCM are capturable, so only their name and their "Output" direction can exclude them.
    for (const char* name : {"null", "hw:CARD=A,DEV=0", "front:CARD=A,DEV=0", "dsnoop:CARD=A,DEV=0", "bare"})
        system.capturable[name] = stereoAt48k();

    const std::vector<Device> expected = {
        {1, "hw:CARD=A,DEV=0", "Card A", 2, 48000, "input"},
        {2, "dsnoop:CARD=A,DEV=0", "Card A", 2, 48000, "input"},
        {3, "bare", "", 2, 48000, "input"},
    };
    EXPECT_EQ(NativeInput::devices(system), expected);
}

// Stereo wins when allowed, otherwise the lowest channel count: 1 to 8 with stereo gives 2, 4 to 8
// without it gives 4. The rate is 48000 when allowed, otherwise the nearest one the formats
// report, such as 44100.
TEST(AudioDevices, ChannelsAndRateFollowWhatTheCaptureAllows) {
    struct Case {
        const char* what;
        CaptureFormats formats;
        std::int64_t inputs;
        double rate;
    };
    const Case cases[] = {
        {"one channel count only", {6, 6, false, true, 48000}, 6, 48000},
        {"mono only", {1, 1, false, true, 48000}, 1, 48000},
        {"stereo among several", {1, 8, true, true, 48000}, 2, 48000},
        {"no stereo: the fewest", {4, 8, false, true, 48000}, 4, 48000},
        {"48 kHz not allowed: the nearest", {2, 2, true, false, 44100}, 2, 44100},
        {"48 kHz not allowed, higher nearest", {1, 2, true, false, 96000}, 2, 96000},
    };
    for (const Case& c : cases) {
        FakeAudioSystem system;
        system.hints = {{"pcm", "PCM", ""}};
        system.capturable["pcm"] = c.formats;
        const auto devices = NativeInput::devices(system);
        // Stops before devices[0] is read from an empty list.
        ASSERT_EQ(devices.size(), 1u) << c.what;
        EXPECT_EQ(devices[0].inputs, c.inputs) << c.what;
        EXPECT_EQ(devices[0].rate, c.rate) << c.what;
    }
}

// The same sink appears in two forms. As a source it keeps index 7 but gets the fixed tap uid and
// a prefixed name, while defaultOutputDevice keeps its own uid and kind "output". The other sink,
// hdmi, is not offered as a source.
TEST(AudioDevices, SourcesPutTheDefaultOutputFirstAsTheSystemOutput) {
    FakeAudioSystem system;
    system.hints = {{"mic", "Microphone", "Input"}};
    system.capturable["mic"] = stereoAt48k();
    system.server = twoOutputs();

    const std::vector<Device> expected = {
        {7, "kirvo:tap:default", "System output · Built-in Speakers", 6, 44100, "tap"},
        {1, "mic", "Microphone", 2, 48000, "input"},
    };
    EXPECT_EQ(NativeInput::sources(system), expected);
    EXPECT_EQ(NativeInput::defaultOutputDevice(system),
              (Device{7, "speakers", "Built-in Speakers", 6, 44100, "output"}));
}

// When the default output can't be resolved to a sink with channels, the tap entry is left out but
// the microphone stays, so the source list has size 1 rather than being empty.
TEST(AudioDevices, NoSystemOutputWithoutAServerOrAUsableDefaultOutput) {
    struct Case {
        const char* what;
        std::optional<SoundServerView> server;
    };
    const Case cases[] = {
        {"no server", std::nullopt},
        {"no default output", SoundServerView{"", twoOutputs().sinks}},
        {"default output not listed", SoundServerView{"gone", twoOutputs().sinks}},
        {"default output without channels", SoundServerView{"silent", {{2, "silent", "Silent", 0, 48000}}}},
    };
    for (const Case& c : cases) {
        FakeAudioSystem system;
        system.hints = {{"mic", "Microphone", "Input"}};
        system.capturable["mic"] = stereoAt48k();
        system.server = c.server;
        const auto sources = NativeInput::sources(system);
        ASSERT_EQ(sources.size(), 1u) << c.what;
        EXPECT_EQ(sources[0].uid, "mic") << c.what;
        EXPECT_EQ(NativeInput::defaultOutputDevice(system), std::nullopt) << c.what;
    }
}

TEST(AudioDevices, OutputLookupsFindOnlyOutputsWithChannels) {
    FakeAudioSystem system;
    SoundServerView view = twoOutputs();
    view.sinks.push_back({9, "mute", "Muted", 0, 48000});
    view.sinks.push_back({11, "hdmi", "Second HDMI", 8, 48000}); // same uid as index 3
    // The view is copied here, so the extra sinks have to be added before this assignment.
    system.server = view;

    const Device hdmi{3, "hdmi", "HDMI", 2, 48000, "output"};
    EXPECT_EQ(NativeInput::outputDevice(system, 3u), hdmi);
    EXPECT_EQ(NativeInput::outputDevice(system, std::string_view("hdmi")), hdmi) << "the first with that uid";
    EXPECT_EQ(NativeInput::outputDevice(system, 9u), std::nullopt) << "no channels";
    EXPECT_EQ(NativeInput::outputDevice(system, std::string_view("mute")), std::nullopt) << "no channels";
    EXPECT_EQ(NativeInput::outputDevice(system, 4u), std::nullopt);
    EXPECT_EQ(NativeInput::outputDevice(system, std::string_view("HDMI")), std::nullopt) << "uid, not name";

    // The same lookup that found index 3 above now finds nothing, so results must not outlive the
    // server view they came from.
    system.server.reset();
    EXPECT_EQ(NativeInput::outputDevice(system, 3u), std::nullopt);
    EXPECT_EQ(NativeInput::outputDevice(system, std::string_view("hdmi")), std::nullopt);
}

} // namespace
