#pragma once

#include "PluginEditor.h"

/// The True Peak window: "ppm.html" in its own web view, fed by the editor that opened it.
class KirvoMeterEditor::PeakWindow final : public juce::DocumentWindow {
public:
    PeakWindow(KirvoMeterEditor& editor, std::unique_ptr<kirvo::WebView> view);
    ~PeakWindow() override;

    void closeButtonPressed() override;
    kirvo::WebView& webView() noexcept { return *view_; }

private:
    KirvoMeterEditor& editor_;
    std::unique_ptr<kirvo::WebView> view_;
};
