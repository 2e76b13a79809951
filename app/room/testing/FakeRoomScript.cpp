/*
 * Builds a FakeRoomClient from a JSON script whose steps play out in real time. loadFakeRoom
 * copies the source, the steps and the optional programme data into the room, then installs an
 * onTake function that finds the current step from the time since the first take. That step
 * decides whether the take gets nothing or a sine window from windowEnding. Since onTake is set,
 * the room's own queue of windows is not used.
 */
#include "room/testing/FakeRoomScript.h"

#include <simdjson.h>

#include <chrono>
#include <cmath>

namespace kirvo::test {

namespace {

// One stretch of the script: how long it lasts, and what takes get meanwhile. `end` is the sample
// position at the start of the step, and the position advances from there at the asked source's
// rate.
struct Step {
    double seconds = 0;
    bool missing = false;
    std::optional<std::uint64_t> resetSerial;
    std::uint32_t generation = 0;
    std::uint32_t epoch = 0;
    std::int64_t end = 0;
};

// Reads one value by key, giving `fallback` when the key is absent or its value does not fit T. A
// generation of -1, for example, does not fit an unsigned integer and becomes the default 1.
template <class T>
T field(simdjson::dom::object object, const char* key, T fallback) {
    T value{};
    if (object[key].get(value) == simdjson::SUCCESS) return value;
    return fallback;
}

// Makes a window of `frames` samples that stops just before `end`. With end 120000 and 1024 frames
// it covers samples 118976 to 119999, and sampleStart goes negative when `end` is less than
// `frames`.
RerovevRoomClient::PCM windowEnding(const Step& step, const RerovevRoomClient::Source& source, std::int64_t end,
                                    std::int64_t frames) {
    RerovevRoomClient::PCM pcm;
    pcm.generation = step.generation;
    pcm.epoch = step.epoch;
    pcm.sampleStart = end - frames;
    pcm.sampleEnd = end;
    pcm.frames = frames;
    pcm.labels = source.labels;
    pcm.rate = source.rate;
    // Planar order: all frames of the first label, then all of the next. The sine phase comes from
    // the absolute sample number, so overlapping windows agree on shared samples and adjoining
    // ones continue without a jump. The channels are identical.
    pcm.planar.reserve(source.labels.size() * static_cast<std::size_t>(frames));
    for (std::size_t c = 0; c < source.labels.size(); ++c)
        for (std::int64_t k = pcm.sampleStart; k < end; ++k)
            pcm.planar.push_back(0.25f * static_cast<float>(std::sin(static_cast<double>(k) * 0.0575)));
    pcm.transport.assign(static_cast<std::size_t>(frames), RerovevRoomClient::transportPlaying);
    pcm.hostSampleEnd = end;
    return pcm;
}

} // namespace

// Returns null with `error` set when the file cannot be parsed, when "source" or "steps" is
// missing, or when no uid, label or usable step is found. On success `error` is left as it was.
std::unique_ptr<FakeRoomClient> loadFakeRoom(const std::string& path, std::string& error) {
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    if (parser.load(path).get(root) != simdjson::SUCCESS) {
        error = "cannot read the room script " + path;
        return nullptr;
    }
    simdjson::dom::object src;
    simdjson::dom::array steps;
    if (root["source"].get(src) != simdjson::SUCCESS || root["steps"].get(steps) != simdjson::SUCCESS) {
        error = "the room script needs \"source\" and \"steps\"";
        return nullptr;
    }
    RerovevRoomClient::Source source;
    // The string views point into the parser's document, which ends with this function, hence the
    // copies.
    source.uid = std::string(field<std::string_view>(src, "uid", ""));
    source.name = std::string(field<std::string_view>(src, "name", "Scripted"));
    source.rate = field<double>(src, "rate", 48000.0);
    source.shared = field<bool>(src, "shared", true);
    source.isGroup = field<bool>(src, "isGroup", false);
    source.roomId = "local";
    simdjson::dom::array labels;
    if (src["labels"].get(labels) == simdjson::SUCCESS)
        for (auto label : labels) source.labels.emplace_back(std::string(label.get_string().value_unsafe()));

    std::vector<Step> script;
    for (simdjson::dom::element element : steps) {
        simdjson::dom::object object;
        // An element that is not an object is passed over, and the steps after it move up in time.
        if (element.get(object) != simdjson::SUCCESS) continue;
        Step step;
        step.seconds = field<double>(object, "seconds", 1.0);
        step.missing = field<bool>(object, "missing", false);
        std::uint64_t serial = 0;
        // Kept optional because absence has a meaning: the step then leaves the room's current
        // serial alone, where a default of 0 would overwrite it.
        if (object["resetSerial"].get(serial) == simdjson::SUCCESS) step.resetSerial = serial;
        step.generation = static_cast<std::uint32_t>(field<std::uint64_t>(object, "generation", 1));
        step.epoch = static_cast<std::uint32_t>(field<std::uint64_t>(object, "epoch", 1));
        step.end = field<std::int64_t>(object, "end", 0);
        script.push_back(step);
    }
    if (source.uid.empty() || source.labels.empty() || script.empty()) {
        error = "the room script needs a source uid, labels and at least one step";
        return nullptr;
    }

    auto room = std::make_unique<FakeRoomClient>();
    room->sources[source.uid] = source;
    room->master = source;
    std::uint64_t serial = 0;
    if (root["resetSerial"].get(serial) == simdjson::SUCCESS) room->resetSerials[source.uid] = serial;
    simdjson::dom::object programme;
    // Without a "programme" object the room has no programme, distribution, radar or RMS reading.
    // With one, all of them share its session serial, which FakeRoomClient compares before it
    // hands out a distribution or a timeline page.
    if (root["programme"].get(programme) == simdjson::SUCCESS) {
        RerovevRoomClient::Programme summary;
        summary.sourceId = source.id;
        summary.sessionSerial = static_cast<std::uint64_t>(field<std::int64_t>(programme, "sessionSerial", 1));
        room->programmes[source.uid] = summary;
        RerovevRoomClient::ProgrammeDistribution distribution;
        distribution.sourceId = source.id;
        distribution.sessionSerial = summary.sessionSerial;
        room->distributions[source.uid] = distribution;
        RerovevRoomClient::ProgrammeRadar radar;
        radar.sessionSerial = summary.sessionSerial;
        room->radars[source.uid] = radar;
        RerovevRoomClient::PlainRms rms;
        rms.sourceId = source.id;
        rms.sessionSerial = summary.sessionSerial;
        rms.value = "0";
        room->plainRmsReadings[source.uid] = rms;
        simdjson::dom::object timeline;
        if (programme["timeline"].get(timeline) == simdjson::SUCCESS) {
            FakeRoomClient::Timeline rows;
            rows.sessionSerial = summary.sessionSerial;
            rows.first = static_cast<std::uint64_t>(field<std::int64_t>(timeline, "first", 0));
            rows.count = static_cast<std::uint64_t>(field<std::int64_t>(timeline, "count", 0));
            rows.lastPartial = field<bool>(timeline, "lastPartial", false);
            room->timelines[source.uid] = rows;
            room->timelineDelay = std::chrono::milliseconds(field<std::int64_t>(timeline, "delayMs", 0));
        }
    }
    // The function is stored inside the room itself, so a plain pointer stays valid as long as the
    // room does; an owning pointer there would keep the room alive for ever.
    FakeRoomClient* raw = room.get();
    using Clock = std::chrono::steady_clock;
    // Runs under the room's lock (take holds it), so it may edit the room's maps.
    room->onTake = [raw, script, first = std::optional<Clock::time_point>()](
                       const RerovevRoomClient::Source& asked, std::int64_t frames,
                       std::int64_t) mutable -> std::optional<RerovevRoomClient::PCM> {
        const auto now = Clock::now();
        // Script time starts with the first take, not with loading, so a slow test start uses up
        // none of the first step.
        if (!first) first = now;
        // `into` becomes the time within the current step as finished steps are subtracted. With
        // steps of 2, 3 and 1 seconds and 4 seconds gone, 2 is taken off and the second step is
        // current, 2 seconds in. The last step is never left.
        double into = std::chrono::duration<double>(now - *first).count();
        std::size_t at = 0;
        while (at + 1 < script.size() && into >= script[at].seconds) into -= script[at++].seconds;
        const Step& step = script[at];
        // Set before the test for a missing step, so a step can change the serial and still
        // deliver nothing. The change happens when a take falls in the step, and it stays until
        // another step sets a serial.
        if (step.resetSerial) raw->resetSerials[asked.uid] = *step.resetSerial;
        if (step.missing) return std::nullopt;
        // Matters in the last step, where `into` keeps growing: the position stops at the step's
        // full length, and later takes get the same window again.
        const double seconds = std::min(into, step.seconds);
        // With `end` 96000, a rate of 48000 and 0.5 seconds into the step, the window ends at
        // 96000 + 24000 = 120000.
        const auto end = step.end + static_cast<std::int64_t>(std::floor(seconds * asked.rate));
        return windowEnding(step, asked, end, frames);
    };
    return room;
}

} // namespace kirvo::test
