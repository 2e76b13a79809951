#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo::host {

/// A play head driven by a script: a JSON array of entries {"block", "position" (false: the host
/// reports nothing), "playing", "sample", "fps" (24, 25, 30 …), "pulldown", "drop", "origin"
/// (edit origin in seconds)}. An entry holds from its block on; the host sample moves on by each
/// block's frames while playing, and an entry's "sample" sets it.
class ScriptedPlayHead : public juce::AudioPlayHead {
public:
    /// False with `error` set when the file is not such a script.
    bool load(const juce::File& file, double rate, std::string& error);
    /// Called by the host before each block.
    void beginBlock(std::int64_t block);
    /// Called by the host after each block.
    void endBlock(int frames);

    juce::Optional<PositionInfo> getPosition() const override;

private:
    struct Entry {
        std::int64_t block = 0;
        bool position = true;
        bool playing = false;
        bool hasSample = false;
        std::int64_t sample = 0;
        int fps = 0;
        bool pulldown = false;
        bool drop = false;
        bool hasOrigin = false;
        double origin = 0.0;
    };
    std::vector<Entry> entries_;
    std::size_t next_ = 0;
    Entry current_{};
    std::int64_t sample_ = 0;
    double rate_ = 48000.0;
    bool active_ = false;
};

} // namespace kirvo::host
