#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KirvoMeterProcessor;

/// The meter plug-in's editor: for now a dark panel where the page will be shown.
class KirvoMeterEditor : public juce::AudioProcessorEditor {
public:
    explicit KirvoMeterEditor(KirvoMeterProcessor& processor);
    ~KirvoMeterEditor() override;

    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoMeterEditor)
};
