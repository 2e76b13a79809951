/*
 * Replays a scripted transport to a plug-in. load reads the entries once; after that the host
 * brackets a block with beginBlock and endBlock, and getPosition answers from the state in
 * between. sample_ is the running position: beginBlock may set it, and endBlock moves it on.
 */
#include "HostPlayHead.h"

namespace kirvo::host {

bool ScriptedPlayHead::load(const juce::File& file, double rate, std::string& error) {
    rate_ = rate;
    const juce::var script = juce::JSON::parse(file.loadFileAsString());
    const auto* array = script.getArray();
    if (array == nullptr) {
        error = "play-head script is not a JSON array: " + file.getFullPathName().toStdString();
        return false;
    }
    // Starting at -1 makes 0 the lowest block accepted; negative, repeated and falling blocks are
    // refused. beginBlock depends on this order.
    std::int64_t previousBlock = -1;
    for (const auto& item : *array) {
        if (!item.isObject() || !item.hasProperty("block")) {
            error = "play-head entry without a block";
            return false;
        }
        Entry e;
        e.block = static_cast<std::int64_t>(static_cast<juce::int64>(item["block"]));
        if (e.block <= previousBlock) {
            error = "play-head entries must have rising blocks";
            return false;
        }
        previousBlock = e.block;
        e.position = !item.hasProperty("position") || static_cast<bool>(item["position"]);
        // A missing property reads as a void var, which converts to false or 0. "position"
        // defaults to true and so needs its own test above.
        e.playing = static_cast<bool>(item["playing"]);
        e.hasSample = item.hasProperty("sample");
        e.sample = static_cast<std::int64_t>(static_cast<juce::int64>(item["sample"]));
        e.fps = static_cast<int>(item["fps"]);
        e.pulldown = static_cast<bool>(item["pulldown"]);
        e.drop = static_cast<bool>(item["drop"]);
        e.hasOrigin = item.hasProperty("origin");
        e.origin = static_cast<double>(item["origin"]);
        entries_.push_back(e);
    }
    return true;
}

void ScriptedPlayHead::beginBlock(std::int64_t block) {
    // The loop catches up when several entries are due at once, applying them in order so that an
    // earlier "sample" still counts if a later entry has none.
    while (next_ < entries_.size() && entries_[next_].block <= block) {
        current_ = entries_[next_++];
        active_ = true;
        if (current_.hasSample) sample_ = current_.sample;
    }
}

void ScriptedPlayHead::endBlock(int frames) {
    // The position also advances while an entry hides it: from 1000, a playing block of 512 frames
    // leads to 1512.
    if (active_ && current_.playing) sample_ += frames;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const {
    // Nothing is reported before the first entry takes effect.
    if (!active_ || !current_.position) return {};
    PositionInfo info;
    info.setIsPlaying(current_.playing);
    info.setTimeInSamples(sample_);
    info.setTimeInSeconds(static_cast<double>(sample_) / rate_);
    // Without a positive fps the frame rate is left unset rather than reported as 0.
    if (current_.fps > 0)
        info.setFrameRate(
            FrameRate().withBaseRate(current_.fps).withPullDown(current_.pulldown).withDrop(current_.drop));
    if (current_.hasOrigin) info.setEditOriginTime(current_.origin);
    return info;
}

} // namespace kirvo::host
