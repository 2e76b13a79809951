#pragma once
// The Zadudiv processor built directly in a test: a private room directory, a chosen bus and rate,
// blocks of a constant signal, and a scripted authority that knows the instance's source id.

#include "RerovevProcessor.h"
#include "RoomFixtures.h"
#include "ScriptedAuthority.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kirvo::test {

using S = juce::AudioChannelSet;

inline juce::StringArray split(const char* text) {
    return juce::StringArray::fromTokens(text, " ", "");
}

inline S nineOneFour() {
    return S::channelSetWithChannels({S::left, S::right, S::centre, S::LFE, S::leftSurroundSide, S::rightSurroundSide,
                                      S::topFrontLeft, S::topFrontRight, S::topRearLeft, S::topRearRight,
                                      S::leftSurroundRear, S::rightSurroundRear, S::wideLeft, S::wideRight});
}

// A play head that reports what the test sets.
struct FixedPlayHead : juce::AudioPlayHead {
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

class ProcessorTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    kirvo::test::TempDirectory room;

    std::unique_ptr<KirvoRerovevProcessor> make(const S& set, double rate, const std::string& dir = {}) {
        auto p = std::make_unique<KirvoRerovevProcessor>(dir.empty() ? room.path : dir);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        EXPECT_TRUE(p->setBusesLayout(layout));
        p->setRateAndBufferSizeDetails(rate, 256);
        p->prepareToPlay(rate, 256);
        return p;
    }

    static void process(KirvoRerovevProcessor& p, int frames = 256) {
        juce::AudioBuffer<float> buffer(p.getTotalNumInputChannels(), frames);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < frames; ++i) buffer.setSample(c, i, 0.25f);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < frames; ++i) ASSERT_EQ(buffer.getSample(c, i), 0.25f) << "audio passes untouched";
    }

    static kirvo::AnalysisSnapshot window(KirvoRerovevProcessor& p) {
        kirvo::AnalysisSnapshot out;
        kirvo::RerovevBroker::instance().take(p.sourceId(), out, 32768);
        return out;
    }
};

// The publisher of a processor, connected to a scripted authority that knows its source id.
struct Connected {
    ScriptedAuthority authority{"rerovev:unknown"};
    std::unique_ptr<KirvoRerovevProcessor> processor;

    void connect(std::unique_ptr<KirvoRerovevProcessor> p) {
        processor = std::move(p);
        authority.answer("P", ScriptedAuthority::fixed("ROLE\t" + processor->sourceId() + "\tM\t0"));
    }
    std::vector<std::string> formatStates() const {
        std::vector<std::string> out;
        for (const Received& r : authority.received("FORMATSTATE")) out.push_back(r.line);
        return out;
    }
};

} // namespace kirvo::test
