#include "WaitUntil.h"
#include "kmc/KmcCore.h"
#include "kmc/kmc.h"
#include "wire/AnalysisWire.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" int kmc_c_round_trip(void);

namespace {

struct CoreDeleter {
    void operator()(kmc* core) const { kmc_destroy(core); }
};
using CorePtr = std::unique_ptr<kmc, CoreDeleter>;

// Planar noise blocks for `channels` channels.
class Noise {
public:
    Noise(int channels, int frames, float amplitude = 0.5f)
        : data_(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames))),
          dist_(-amplitude, amplitude) {
        for (auto& c : data_) pointers_.push_back(c.data());
    }
    const float* const* next() {
        for (auto& c : data_)
            for (float& v : c) v = dist_(rng_);
        return pointers_.data();
    }
    int channels() const { return static_cast<int>(data_.size()); }

private:
    std::vector<std::vector<float>> data_;
    std::vector<const float*> pointers_;
    std::mt19937 rng_{1234};
    std::uniform_real_distribution<float> dist_;
};

std::string take(kmc* core) {
    std::string buffer(16384, '\0');
    const int n = kmc_take_snapshot(core, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(std::max(n, 0)));
    return buffer;
}

std::optional<double> jsonNumber(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    const auto at = json.find(needle);
    if (at == std::string::npos) return std::nullopt;
    const char* first = json.data() + at + needle.size();
    double value = 0;
    const auto result = std::from_chars(first, json.data() + json.size(), value);
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

bool looksLikeMeterJson(const std::string& json) {
    if (json.rfind("{\"type\":\"meter\",", 0) != 0 || json.back() != '}') return false;
    int depth = 0;
    for (char c : json) {
        depth += c == '{' || c == '[';
        depth -= c == '}' || c == ']';
        if (depth < 0) return false;
    }
    return depth == 0;
}

const int kStereoOfFour[2] = {0, 1};

// Feeds `seconds` of noise at 48 kHz in 2,048-frame blocks; returns the newest snapshot taken.
std::string feed(kmc* core, Noise& noise, int seconds) {
    std::string last;
    const int total = 48000 * seconds;
    for (int frames = 0; frames < total; frames += 2048) {
        kmc_process(core, noise.next(), noise.channels(), std::min(2048, total - frames));
        const std::string json = take(core);
        if (!json.empty()) last = json;
    }
    return last;
}

// Polls the history statistics the way a snapshot-rate reader would until the projection's worker
// has answered.
int awaitStatistics(kmc* core, kmc_history_statistics_v1& stats) {
    return kirvo::test::waitUntil([&] { return kmc_read_history_statistics(core, &stats) == 1; }) ? 1 : 0;
}

} // namespace

TEST(Kmc, InterfaceIsUsableFromC) {
    EXPECT_EQ(kmc_c_round_trip(), 0);
}

TEST(Kmc, CaptureCorePublishesEvery960FramesAndHandsEachOutOnce) {
    CorePtr core(kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0));
    ASSERT_TRUE(core);
    Noise noise(4, 2048);
    int taken = 0;
    for (int block = 0; block < 48000 * 10 / 2048; ++block) {
        kmc_process(core.get(), noise.next(), 4, 2048);
        const std::string json = take(core.get());
        ASSERT_FALSE(json.empty()) << block; // every 2,048-frame block completes an interval
        ASSERT_TRUE(looksLikeMeterJson(json)) << json;
        EXPECT_EQ(jsonNumber(json, "samples"), 960.0);
        EXPECT_TRUE(take(core.get()).empty());
        ++taken;
    }
    EXPECT_EQ(taken, 234);

    // The interval boundary falls on frame 960 whatever the block size.
    CorePtr small(kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0));
    Noise one(4, 959);
    kmc_process(small.get(), one.next(), 4, 959);
    EXPECT_TRUE(take(small.get()).empty());
    kmc_process(small.get(), one.next(), 4, 1);
    EXPECT_FALSE(take(small.get()).empty());
}

TEST(Kmc, HistoryStatisticsAgreeWithTheSnapshot) {
    CorePtr core(kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0));
    ASSERT_TRUE(core);
    kmc_history_statistics_v1 stats{};
    EXPECT_EQ(kmc_read_history_statistics(core.get(), &stats), 0); // nothing published yet
    Noise noise(4, 2048);
    const std::string last = feed(core.get(), noise, 10);
    const auto integrated = jsonNumber(last, "i");
    ASSERT_TRUE(integrated.has_value()) << last;

    ASSERT_EQ(awaitStatistics(core.get(), stats), 1);
    EXPECT_NEAR(stats.integrated, *integrated, 0.05);
    EXPECT_EQ(stats.generation, 1u);
    EXPECT_EQ(stats.sequence, 100u);
    EXPECT_EQ(stats.capture_end, 480000);
    EXPECT_EQ(stats.reset_serial, 0u);

    kmc_history_integrated_v1 short_{};
    ASSERT_EQ(kmc_read_history_integrated(core.get(), &short_), 1);
    EXPECT_EQ(short_.integrated, stats.integrated);

    kmc_reset(core.get());
    EXPECT_EQ(kmc_read_history_statistics(core.get(), &stats), 0); // the reset is not applied yet
}

TEST(Kmc, HistoryStartsAgainAfterResetAndRelabel) {
    CorePtr core(kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0));
    ASSERT_TRUE(core);
    Noise noise(4, 2048);
    feed(core.get(), noise, 3);
    kmc_history_statistics_v1 before{};
    ASSERT_EQ(awaitStatistics(core.get(), before), 1);

    // A reset opens a new clock epoch: the cached answer of the old one is never handed out,
    // and the first answer of the new one counts hops from the reset.
    kmc_reset(core.get());
    std::string last = feed(core.get(), noise, 2);
    kmc_history_statistics_v1 stats{};
    ASSERT_EQ(awaitStatistics(core.get(), stats), 1);
    EXPECT_EQ(stats.reset_serial, 1u);
    EXPECT_GT(stats.epoch, before.epoch);
    EXPECT_EQ(stats.sequence, 20u);
    EXPECT_NEAR(stats.integrated, jsonNumber(last, "i").value_or(0.0), 0.05);

    // Relabelling starts a new meter core and a new history of its own.
    kmc_set_labels(core.get(), "C,LFE");
    EXPECT_EQ(kmc_read_history_statistics(core.get(), &stats), 0);
    last = feed(core.get(), noise, 1);
    ASSERT_EQ(awaitStatistics(core.get(), stats), 1);
    EXPECT_EQ(stats.generation, 2u);
    EXPECT_EQ(stats.sequence, 10u);
    EXPECT_EQ(stats.capture_end, 48000);
    EXPECT_NEAR(stats.integrated, jsonNumber(last, "i").value_or(0.0), 0.05);
}

TEST(Kmc, PlainCoreHistoryNeedsLabelsItCanStore) {
    kmc_history_statistics_v1 stats{};
    CorePtr fitted(kmc_create(3, "L,R", 48000.0)); // L, R, Ch3
    Noise three(3, 2048);
    feed(fitted.get(), three, 1);
    EXPECT_EQ(awaitStatistics(fitted.get(), stats), 1);

    // Repeated or empty labels cannot name a stored programme: the core meters without history.
    for (const char* labels : {"L,L", "L,,R"}) {
        CorePtr core(kmc_create(3, labels, 48000.0));
        ASSERT_TRUE(core) << labels;
        const std::string last = feed(core.get(), three, 1);
        EXPECT_TRUE(jsonNumber(last, "i").has_value()) << labels;
        // No projection behind the core: no read can ever answer, however long one waits.
        EXPECT_EQ(core->history, nullptr) << labels;
        EXPECT_EQ(kmc_read_history_statistics(core.get(), &stats), 0) << labels;
    }
}

TEST(Kmc, CaptureCreationRefusesBadArguments) {
    const int dup[2] = {1, 1};
    const int outOfRange[2] = {0, 4};
    const int ok[2] = {0, 1};
    std::string thirtyThree;
    for (int i = 0; i < 33; ++i) thirtyThree += (i ? ",c" : "c") + std::to_string(i);
    const std::string longLabel = "L," + std::string(33, 'x');
    const struct {
        const char* name;
        int capture;
        const char* captureLabels;
        const int* indices;
        int measured;
        const char* labels;
        double rate;
    } cases[] = {
        {"duplicate indices", 4, "a,b,c,d", dup, 2, "L,R", 48000},
        {"index out of range", 4, "a,b,c,d", outOfRange, 2, "L,R", 48000},
        {"trailing comma", 4, "a,b,c,d,", ok, 2, "L,R", 48000},
        {"33 labels", 33, thirtyThree.c_str(), ok, 2, "L,R", 48000},
        {"33-byte label", 4, "a,b,c,d", ok, 2, longLabel.c_str(), 48000},
        {"invalid UTF-8", 4, "a,b,c,\xC0", ok, 2, "L,R", 48000},
        {"duplicate label", 4, "a,b,a,d", ok, 2, "L,R", 48000},
        {"too few labels", 4, "a,b,c", ok, 2, "L,R", 48000},
        {"empty label", 4, "a,,c,d", ok, 2, "L,R", 48000},
        {"more measured than captured", 1, "a", ok, 2, "L,R", 48000},
        {"null labels", 4, nullptr, ok, 2, "L,R", 48000},
        {"null indices", 4, "a,b,c,d", nullptr, 2, "L,R", 48000},
        {"7,999 Hz", 4, "a,b,c,d", ok, 2, "L,R", 7999},
        {"192,001 Hz", 4, "a,b,c,d", ok, 2, "L,R", 192001},
        {"NaN rate", 4, "a,b,c,d", ok, 2, "L,R", std::nan("")},
    };
    for (const auto& c : cases) {
        kmc* core = kmc_create_with_capture(c.capture, c.captureLabels, c.indices, c.measured, c.labels, c.rate);
        EXPECT_EQ(core, nullptr) << c.name;
        kmc_destroy(core);
    }
    CorePtr accepted(kmc_create_with_capture(4, "a,b,c,\xC3\xA9", ok, 2, "L,R", 8000));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(kmc_create(2, "L,R", 7999.0), nullptr);
}

TEST(Kmc, PlainCoreFitsItsLabels) {
    const auto labelsOf = [](kmc* core) {
        std::vector<std::uint8_t> packet(static_cast<std::size_t>(kmc_maxsize_analysisfeed(kmc_analysisfeed_channels(core), 64)));
        std::vector<float> silence(64, 0.0f);
        std::vector<const float*> channels(static_cast<std::size_t>(kmc_measurement_channels(core)), silence.data());
        kmc_process(core, channels.data(), static_cast<int>(channels.size()), 64);
        const int size = kmc_take_analysisfeed(core, packet.data(), static_cast<int>(packet.size()), 64);
        kirvo::AnalysisSnapshot s;
        if (size <= 0 || kirvo::AnalysisWire::decodePacket(packet.data(), static_cast<std::size_t>(size), false, s) !=
                             kirvo::AnalysisWire::DecodeStatus::Ok)
            return std::vector<std::string>{};
        return s.labels;
    };
    CorePtr mono(kmc_create(0, nullptr, 48000.0));
    EXPECT_EQ(kmc_measurement_channels(mono.get()), 1);
    EXPECT_EQ(labelsOf(mono.get()), (std::vector<std::string>{"Ch1"}));
    CorePtr three(kmc_create(3, "L,R", 48000.0));
    EXPECT_EQ(labelsOf(three.get()), (std::vector<std::string>{"L", "R", "Ch3"}));
    // An empty item is kept as an empty label; the feed refuses it, so it stays empty.
    CorePtr gap(kmc_create(3, "L,,R", 48000.0));
    EXPECT_EQ(kmc_analysisfeed_configured(gap.get()), 0);
    EXPECT_EQ(kmc_analysisfeed_generation(three.get()), 1u);
    kmc_set_labels(three.get(), "C,Ls,Rs");
    EXPECT_EQ(kmc_analysisfeed_generation(three.get()), 2u);
    EXPECT_EQ(labelsOf(three.get()), (std::vector<std::string>{"C", "Ls", "Rs"}));
}

TEST(Kmc, ResetAndCapacityRulesConsumeSnapshots) {
    CorePtr core(kmc_create(2, "L,R", 48000.0));
    Noise noise(2, 960);
    kmc_process(core.get(), noise.next(), 2, 960);
    kmc_process(core.get(), noise.next(), 2, 960);
    const std::string newest = take(core.get());
    ASSERT_FALSE(newest.empty());
    EXPECT_TRUE(take(core.get()).empty());

    kmc_process(core.get(), noise.next(), 2, 960);
    kmc_reset(core.get());
    EXPECT_TRUE(take(core.get()).empty()); // published before the reset was applied
    kmc_process(core.get(), noise.next(), 2, 960);
    const std::string afterReset = take(core.get());
    ASSERT_FALSE(afterReset.empty());
    EXPECT_EQ(jsonNumber(afterReset, "since"), 960.0);

    // A twin fed the same blocks publishes the same text: a capacity of exactly its
    // length leaves no room for the terminator, and the snapshot is gone all the same.
    CorePtr first(kmc_create(2, "L,R", 48000.0));
    CorePtr twin(kmc_create(2, "L,R", 48000.0));
    std::vector<float> ramp(960);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 960.0f;
    const float* same[] = {ramp.data(), ramp.data()};
    kmc_process(first.get(), same, 2, 960);
    kmc_process(twin.get(), same, 2, 960);
    const std::string reference = take(twin.get());
    ASSERT_FALSE(reference.empty());
    std::string exact(16384, '\0');
    EXPECT_EQ(kmc_take_snapshot(first.get(), exact.data(), static_cast<int>(reference.size())), 0);
    EXPECT_TRUE(take(first.get()).empty());
    kmc_process(twin.get(), same, 2, 960);
    kmc_process(first.get(), same, 2, 960);
    const std::string again = take(twin.get());
    EXPECT_EQ(kmc_take_snapshot(first.get(), exact.data(), static_cast<int>(again.size()) + 1),
              static_cast<int>(again.size()));

    kmc_set_levels(core.get(), 0, 0, 300.0);
    kmc_process(core.get(), noise.next(), 2, 960);
    EXPECT_NE(take(core.get()).find("\"lv\":null"), std::string::npos);
    kmc_set_levels(core.get(), 1, 0, 300.0);
    kmc_process(core.get(), noise.next(), 2, 960);
    EXPECT_NE(take(core.get()).find("\"lv\":{"), std::string::npos);
}

TEST(Kmc, AnalysisFeedPacketsAndLegacyView) {
    EXPECT_EQ(kmc_maxsize_analysisfeed(2, 1024), 8327);
    EXPECT_EQ(kmc_maxsize_analysisfeed(0, 0), 67 + 4 * 32 + 34); // frames clamp to 32, as the take's do
    CorePtr core(kmc_create(2, "R,L", 48000.0));
    std::vector<float> r(2048), l(2048);
    for (int i = 0; i < 2048; ++i) {
        r[static_cast<std::size_t>(i)] = 0.25f;
        l[static_cast<std::size_t>(i)] = -0.75f;
    }
    const float* channels[] = {r.data(), l.data()};
    kmc_process(core.get(), channels, 2, 2048);

    std::vector<std::uint8_t> packet(static_cast<std::size_t>(kmc_maxsize_analysisfeed(2, 1024)));
    const int size = kmc_take_analysisfeed(core.get(), packet.data(), static_cast<int>(packet.size()), 1024);
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + 4), "KRAV");
    kirvo::AnalysisWire::Header header;
    ASSERT_TRUE(kirvo::AnalysisWire::readHeader(packet.data(), static_cast<std::size_t>(size), header));
    EXPECT_EQ(header.totalLength, static_cast<std::uint32_t>(size));
    EXPECT_EQ(size, 67 + static_cast<int>(header.labelsLength) + 2 + 2 * 1024 * 4);
    EXPECT_EQ(kmc_take_analysisfeed(core.get(), packet.data(), size - 1, 1024), -size);
    EXPECT_EQ(kmc_take_analysisfeed(core.get(), nullptr, size, 1024), 0);

    std::vector<float> view(static_cast<std::size_t>(kmc_feed(core.get(), 0, nullptr)), 1.0f);
    ASSERT_EQ(view.size(), 4096u);
    ASSERT_EQ(kmc_feed(core.get(), 0, view.data()), 4096);
    EXPECT_EQ(view[2047], -0.75f); // left block from the channel labelled L
    EXPECT_EQ(view[4095], 0.25f);
}

TEST(KmcThreaded, ProcessRacesControlAndReaders) {
    // A capture core and a plain core: both reconfigure while the audio side meters.
    for (const bool capture : {true, false}) {
        CorePtr core(capture ? kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0)
                             : kmc_create(4, "L,R,C,LFE", 48000.0));
        ASSERT_TRUE(core);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            Noise noise(4, 512);
            while (!stop.load()) kmc_process(core.get(), noise.next(), 4, 512);
        });
        std::string buffer(16384, '\0');
        const auto take = [&] {
            return kmc_take_snapshot(core.get(), buffer.data(), static_cast<int>(buffer.size())) > 0;
        };
        int snapshots = 0;
        kmc_history_statistics_v1 stats{};
        std::vector<std::uint8_t> packet(static_cast<std::size_t>(kmc_maxsize_analysisfeed(4, 1024)));
        std::vector<float> view(static_cast<std::size_t>(kmc_feed(core.get(), 1024, nullptr)));
        // Each relabel starts a new history projection, which is slow under the thread sanitizer.
        for (int i = 0; i < 70; ++i) {
            switch (i % 7) {
            case 0:
                kmc_set_labels(core.get(), capture ? (i % 14 ? "L,R" : "C,LFE") : (i % 14 ? "L,R,C,LFE" : "a,b"));
                break;
            case 1: kmc_set_levels(core.get(), i % 4 == 1, 0, 300.0); break;
            case 2: kmc_reset(core.get()); break;
            case 3: kmc_read_history_statistics(core.get(), &stats); break;
            case 4: kmc_take_analysisfeed(core.get(), packet.data(), static_cast<int>(packet.size()), 1024); break;
            case 5: kmc_feed(core.get(), 1024, view.data()); break;
            default: kmc_set_running(core.get(), i % 2); break;
            }
            if (take()) ++snapshots;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // On a busy machine the audio thread may not have metered one whole interval meanwhile.
        if (snapshots == 0 && kirvo::test::waitUntil(take)) ++snapshots;
        stop.store(true);
        audio.join();
        EXPECT_GT(snapshots, 0) << (capture ? "capture core" : "plain core");
    }
}

// The documented recipe: a buffer of kmc_maxsize_analysisfeed(channels, frames) takes the packet
// of kmc_take_analysisfeed(frames) for every frame count, below 32 included.
TEST(Kmc, PacketSizingHoldsWhatTheTakeWrites) {
    CorePtr core(kmc_create(2, "L,R", 48000.0));
    Noise noise(2, 2048);
    kmc_process(core.get(), noise.next(), 2, 2048);
    for (const int frames : {-5, 0, 1, 31, 32, 33, 1024, 40000}) {
        std::vector<std::uint8_t> packet(static_cast<std::size_t>(kmc_maxsize_analysisfeed(2, frames)));
        const int size = kmc_take_analysisfeed(core.get(), packet.data(), static_cast<int>(packet.size()), frames);
        EXPECT_GT(size, 0) << frames;
        EXPECT_LE(size, static_cast<int>(packet.size())) << frames;
    }
}

// A core of many channels with levels writes long texts; its slots were sized for them when it
// was made, so publishing never grows one on the audio side.
TEST(Kmc, JsonSlotsHoldTheLongestTextOfTheirChannels) {
    constexpr int kChannels = 160;
    CorePtr core(kmc_create(kChannels, nullptr, 48000.0));
    kmc_set_levels(core.get(), 1, 0, 300.0);
    const std::size_t capacity0 = core->jsonSlots[0].capacity();
    const std::size_t capacity1 = core->jsonSlots[1].capacity();
    Noise noise(kChannels, 960, 0.3f);
    std::string buffer(1 << 20, '\0');
    std::size_t longest = 0;
    for (int i = 0; i < 4; ++i) {
        kmc_process(core.get(), noise.next(), kChannels, 960);
        const int n = kmc_take_snapshot(core.get(), buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(n, 0);
        longest = std::max(longest, static_cast<std::size_t>(n));
    }
    EXPECT_GT(longest, std::size_t{16384}); // more than the slots' floor
    EXPECT_EQ(core->jsonSlots[0].capacity(), capacity0);
    EXPECT_EQ(core->jsonSlots[1].capacity(), capacity1);
}

// A discontinuity mark arms the true-peak hold-off of the next block: a step's overshoot stays
// out of the programme maximum, which settles at the steady interpolated value.
TEST(Kmc, DiscontinuityMarkHoldsOffTheTruePeakMaximum) {
    for (const bool mark : {true, false}) {
        CorePtr core(kmc_create(1, "M", 48000.0));
        std::vector<float> quiet(960, 0.0f), ones(960, 1.0f);
        const float* q[] = {quiet.data()};
        const float* o[] = {ones.data()};
        kmc_process(core.get(), q, 1, 960);
        take(core.get());
        if (mark) kmc_mark_discontinuity(core.get());
        kmc_process(core.get(), o, 1, 960);
        const auto tpMaxDb = jsonNumber(take(core.get()), "tpMaxDb");
        ASSERT_TRUE(tpMaxDb.has_value());
        const double expected = 20.0 * std::log10(mark ? 1.0015869140625 : 1.1158447265625);
        EXPECT_NEAR(*tpMaxDb, expected, 1e-9) << (mark ? "marked" : "not marked");
    }
}

// The slot facts count hops from the capture origin, which a reset moves to where it applied.
TEST(Kmc, ResetMovesTheCaptureOrigin) {
    CorePtr core(kmc_create(2, "L,R", 48000.0));
    Noise noise(2, 960);
    for (int i = 0; i < 20; ++i) kmc_process(core.get(), noise.next(), 2, 960);
    EXPECT_EQ(core->slotFacts[static_cast<std::size_t>(core->newestSlot)].hops, 4u);
    kmc_reset(core.get());
    kmc_process(core.get(), noise.next(), 2, 960);
    EXPECT_EQ(core->captureOrigin, 20 * 960);
    const auto& facts = core->slotFacts[static_cast<std::size_t>(core->newestSlot)];
    EXPECT_EQ(facts.hops, 0u);
    EXPECT_EQ(facts.resetSerial, 1u);
    kmc_history_statistics_v1 stats{};
    EXPECT_EQ(kmc_read_history_statistics(core.get(), &stats), 0); // fewer than 4 hops since the reset
}

// Statistics are handed out only up to the newest published snapshot, never ahead of it.
TEST(Kmc, StatisticsNeverRunAheadOfTheNewestSnapshot) {
    CorePtr core(kmc_create(2, "L,R", 48000.0));
    Noise noise(2, 960);
    for (int i = 0; i < 50; ++i) kmc_process(core.get(), noise.next(), 2, 960);
    kmc_history_statistics_v1 stats{};
    ASSERT_EQ(awaitStatistics(core.get(), stats), 1);
    EXPECT_EQ(stats.sequence, 10u);
    // Publish once more, then meter on while the slots are held: the projection is ahead of every
    // published snapshot when the next read asks it, and its answer must not be handed out. Each
    // round reads until the projection's answer is in (one it gave before taking in the held hops
    // is incomplete, and the next read asks again).
    int handedOut = 0;
    int aheadRounds = 0;
    for (int round = 0; round < 4; ++round) {
        kmc_process(core.get(), noise.next(), 2, 960);
        const auto& facts = core->slotFacts[static_cast<std::size_t>(core->newestSlot)];
        const std::uint64_t hops = facts.hops;
        const std::int64_t captureEnd = facts.captureEnd;
        core->slotLock.lock();
        for (int i = 0; i < 25; ++i) kmc_process(core.get(), noise.next(), 2, 960);
        core->slotLock.unlock();
        const bool caughtUp = kirvo::test::waitUntil([&] {
            if (kmc_read_history_statistics(core.get(), &stats) == 1) {
                ++handedOut;
                EXPECT_LE(stats.sequence, hops);
                EXPECT_LE(stats.capture_end, captureEnd);
            }
            return !core->pending && core->cacheValid && core->cachedStatistics.sequence >= hops;
        });
        ASSERT_TRUE(caughtUp) << "round " << round;
        if (core->cachedStatistics.sequence > hops) ++aheadRounds;
    }
    EXPECT_GT(handedOut, 0); // answers that are not ahead still come out
    EXPECT_GT(aheadRounds, 0) << "no answer ran ahead of the snapshot";
}

// Relabelling a capture core forgets the snapshot not yet taken: it belongs to the old meter.
TEST(Kmc, RelabellingACaptureCoreDropsTheReadySnapshot) {
    CorePtr core(kmc_create_with_capture(4, "Ch1,Ch2,Ch3,Ch4", kStereoOfFour, 2, "L,R", 48000.0));
    Noise noise(4, 960);
    kmc_process(core.get(), noise.next(), 4, 960);
    kmc_set_labels(core.get(), "C,LFE");
    EXPECT_TRUE(take(core.get()).empty());
    kmc_process(core.get(), noise.next(), 4, 960);
    EXPECT_FALSE(take(core.get()).empty());
    // A refused list changes nothing, the ready snapshot included.
    kmc_process(core.get(), noise.next(), 4, 960);
    kmc_set_labels(core.get(), "C,C");
    EXPECT_FALSE(take(core.get()).empty());
}
