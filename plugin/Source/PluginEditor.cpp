#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "common/PluginLimits.h"

KirvoMeterEditor::KirvoMeterEditor(KirvoMeterProcessor& processor) : juce::AudioProcessorEditor(processor) {
    setSize(kirvo::plugin::kEditorDefaultWidth, kirvo::plugin::kEditorDefaultHeight);
}

KirvoMeterEditor::~KirvoMeterEditor() = default;

void KirvoMeterEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(static_cast<juce::uint32>(kirvo::plugin::kEditorBackgroundArgb)));
}
