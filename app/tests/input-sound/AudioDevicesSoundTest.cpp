// The real sound stack, as scripts/with-pulse.sh sets it up: a private server whose default
// output is the null sink "kirvo_loop", and the PCMs kirvo_loop, kirvo_file and the
// playback-only kirvo_play. Outside the script these cases skip, except the one that needs no
// server.

#include "input/NativeInput.h"
#include "input/platform/LinuxAudioSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using kirvo::LinuxAudioSystem;
using kirvo::NativeInput;
using Device = NativeInput::Device;

// Only the presence of KIRVO_TONE counts here, not its value; the cases take it as the sign that
// the script's server and PCMs are available.
bool underPrivateServer() {
    return std::getenv("KIRVO_TONE") != nullptr;
}

// The pointer refers into list, so the list must outlive it unchanged. It is null when no device
// has the uid, hence the ASSERT_NE before a result is dereferenced.
const Device* findUid(const std::vector<Device>& list, std::string_view uid) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.uid == uid; });
    return found == list.end() ? nullptr : &*found;
}

TEST(AudioDevicesSound, LoopbackAndToneFileCaptureTwoChannelsAt48k) {
    if (!underPrivateServer()) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    LinuxAudioSystem system;
    const auto devices = NativeInput::devices(system);
    const Device* loop = findUid(devices, "kirvo_loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->name, "KIRVO loopback");
    EXPECT_EQ(loop->inputs, 2);
    EXPECT_EQ(loop->rate, 48000.0);
    EXPECT_EQ(loop->kind, "input");
    const Device* file = findUid(devices, "kirvo_file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->inputs, 2);
    EXPECT_EQ(file->rate, 48000.0);
    // Ids run 1, 2, 3 and so on in list order without gaps, for whatever other devices the machine
    // lists too.
    for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].id, i + 1) << devices[i].uid;
}

// First shows that both PCMs are there at the system level, so that their absence from the device
// list proves filtering and not a missing PCM.
TEST(AudioDevicesSound, NullAndPlaybackOnlyPcmsAreLeftOut) {
    if (!underPrivateServer()) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    LinuxAudioSystem system;
    const auto hints = system.pcmHints();
    const auto play = std::find_if(hints.begin(), hints.end(), [](const auto& h) { return h.name == "kirvo_play"; });
    ASSERT_NE(play, hints.end()) << "the script's playback-only PCM";
    EXPECT_EQ(play->ioid, "Output");
    ASSERT_TRUE(system.probeCapture("null").has_value()) << "null opens for capture, so only its name leaves it out";

    const auto devices = NativeInput::devices(system);
    EXPECT_EQ(findUid(devices, "null"), nullptr);
    EXPECT_EQ(findUid(devices, "kirvo_play"), nullptr);
}

TEST(AudioDevicesSound, SystemOutputOfTheDefaultSinkComesFirst) {
    if (!underPrivateServer()) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    LinuxAudioSystem system;
    const auto output = NativeInput::outputDevice(system, std::string_view("kirvo_loop"));
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->kind, "output");
    // Naming the default sink and asking for the default output must give equal devices.
    EXPECT_EQ(NativeInput::defaultOutputDevice(system), output);

    const auto sources = NativeInput::sources(system);
    ASSERT_FALSE(sources.empty());
    // The tap entry borrows the output's id and name, but carries its own uid and kind.
    const Device expected{output->id, "kirvo:tap:default", "System output · " + output->name, 2, 48000, "tap"};
    EXPECT_EQ(sources[0], expected);
    // After the tap entry the list must match devices() exactly, in order and ids, so adding the
    // system output may not renumber the inputs.
    EXPECT_EQ(std::vector<Device>(sources.begin() + 1, sources.end()), NativeInput::devices(system));
}

// Runs without the script, because it points PULSE_SERVER at a socket that does not exist. The
// setting lasts for the rest of the process, so a case that needs the server belongs above this
// one.
TEST(AudioDevicesSound, WithoutAServerThereIsNoSystemOutput) {
    ASSERT_EQ(setenv("PULSE_SERVER", "unix:/nonexistent/kirvo-no-server", 1), 0);
    LinuxAudioSystem system;
    EXPECT_EQ(system.soundServer(), std::nullopt);
    EXPECT_EQ(NativeInput::defaultOutputDevice(system), std::nullopt);
    // Input devices may still be listed here; only a tap source must be missing, and an empty list
    // passes too.
    for (const Device& source : NativeInput::sources(system)) EXPECT_NE(source.kind, "tap") << source.uid;
}

} // namespace
