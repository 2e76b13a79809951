#pragma once
// The Zadudiv plug-in's window: role, stem name, bus format and input order, whether the instance
// publishes, the room reset, the room master's programme loudness and the ROOM HOST button. It keeps
// nothing of its own beyond its controls: every 200 ms it shows the processor's settings again.

#include "RerovevProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class KirvoRerovevEditor : public juce::AudioProcessorEditor, public juce::Timer {
public:
    /// A combo box serving as a menu of names, refreshed just before it opens.
    class StemNameBox : public juce::ComboBox {
    public:
        std::function<void()> beforePopup;
        juce::StringArray names; ///< what items 1 … n show
        void showPopup() override;
    };

    static constexpr int kWidth = 440;
    static constexpr int kHeight = 348;
    static constexpr int kHeightWithInputOrder = 382;
    static constexpr int kRefreshMs = 200;

    explicit KirvoRerovevEditor(KirvoRerovevProcessor& processor);
    ~KirvoRerovevEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /// Rebuilds the stem-name list when the built-in and custom names differ from what it shows.
    void refreshStemNames();
    /// Applies the stem-name field's text and records it as a custom name.
    void commitName();

private:
    friend struct KirvoRerovevEditorProbe;

    void roleChanged();
    void inputOrderChanged();
    void stemNamePicked();
    void resetClicked();
    void roomHostClicked();
    void roomHostAnswered(bool opened);

    KirvoRerovevProcessor& processor_;
    juce::Label title_, roleCaption_, stemNameCaption_, busFormatCaption_, inputOrderCaption_, status_, format_,
        resetLine_, programmeTitle_, values_, live_;
    juce::ComboBox role_, busFormat_, inputOrder_;
    StemNameBox stemNames_;
    juce::TextEditor stemName_;
    juce::TextButton reset_{"RESET LOUDNESS"}, roomHost_{"ROOM HOST"};
    juce::TooltipWindow tooltips_{this}; ///< shows the ROOM HOST button's explanation

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoRerovevEditor)
};
