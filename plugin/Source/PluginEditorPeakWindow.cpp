/*
 * Builds a native-titled desktop window around a web view handed in by the editor, loads the page
 * into it and shows it. The window owns the view but lends it to JUCE as plain content, so
 * teardown takes two ordered steps; closing is left to the editor.
 */
#include "PluginEditorPeakWindow.h"

#include "common/PluginLimits.h"

namespace {
constexpr int kPeakWindowWidth = 560;
constexpr int kPeakWindowHeight = 340;
} // namespace

KirvoMeterEditor::PeakWindow::PeakWindow(KirvoMeterEditor& editor, std::unique_ptr<kirvo::WebView> view)
    : juce::DocumentWindow(juce::String::fromUTF8("KIRVO Meter \xc2\xb7 True Peak"),
                           juce::Colour(static_cast<juce::uint32>(kirvo::plugin::kEditorBackgroundArgb)),
                           juce::DocumentWindow::allButtons, true)
    , editor_(editor)
    , view_(std::move(view)) {
    setUsingNativeTitleBar(true);
    setResizable(true, false);
    setContentNonOwned(view_.get(), false);
    centreWithSize(kPeakWindowWidth, kPeakWindowHeight);
    view_->goToURL(kirvo::WebView::getResourceProviderRoot() + "ppm.html");
    setVisible(true);
}

KirvoMeterEditor::PeakWindow::~PeakWindow() {
    // The content pointer is non-owning, so it is detached before the view it points to is
    // deleted.
    clearContentComponent();
    view_.reset();
}

void KirvoMeterEditor::PeakWindow::closeButtonPressed() {
    // Destroys this window: nothing may touch it afterwards.
    editor_.closePeakWindow();
}
