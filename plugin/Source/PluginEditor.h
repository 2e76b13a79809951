#pragma once

#include "juce/WebView.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "logic/editor/ReplySlots.h"
#include "logic/editor/ResourceProvider.h"
#include "logic/requests/ProgrammeRequests.h"
#include "logic/rerovev/RerovevNativeFunctions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KirvoMeterProcessor;
class SharedEditorSize;

/// The meter plug-in's editor: one web view showing the embedded page, and a 20 ms timer that
/// pushes the processor's state to it as events.
class KirvoMeterEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    /// Makes the web views (tests give a fake one).
    using WebViewFactory = std::function<std::unique_ptr<kirvo::WebView>(const kirvo::WebView::Options&)>;

    explicit KirvoMeterEditor(KirvoMeterProcessor& processor, WebViewFactory makeWebView = {});
    ~KirvoMeterEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /// Everything the page loads; any thread.
    std::optional<kirvo::WebView::Resource> getResource(const juce::String& url) const;
    /// The host payload of "kirvoHost" and "layout".
    std::string hostJson() const;

    kirvo::WebView& webView() noexcept { return *webView_; }
    kirvo::editor::ReplySlots& replySlots() noexcept { return replies_; }

    /// The save dialog and the alerts of board export (tests give their own).
    struct ExportDialogs {
        std::function<void(const juce::String& title, const juce::String& message)> alert;
        std::function<void(const juce::String& title, const juce::File& proposed,
                           std::function<void(const juce::File& chosen)> done)>
            saveAs;
    };
    void setExportDialogs(ExportDialogs dialogs) { dialogs_ = std::move(dialogs); }

    class PeakWindow;
    PeakWindow* peakWindow() noexcept { return peakWindow_.get(); }
    void timerCallback() override;

private:
    /// The shared preset bank: its state at start and the page's read and write functions.
    static kirvo::WebView::Options withLayoutBank(const kirvo::WebView::Options& options);
    void onStorage(const juce::var& map);
    void onMeterMessage(const juce::var& message);
    void onProgrammeRequest(const juce::var& request);
    void exportBoard(const juce::var& message);
    void openPeakWindow();
    void closePeakWindow();
    void emitJson(kirvo::WebView& view, const char* event, const std::string& json);

    KirvoMeterProcessor& processor_;
    WebViewFactory makeWebView_;
    std::shared_ptr<SharedEditorSize> sizes_; ///< null under the standalone wrapper
    bool persistSizes_ = false;
    kirvo::editor::ReplySlots replies_;
    kirvo::editor::ResourceProvider resources_;
    std::unique_ptr<kirvo::rerovev::RerovevNativeFunctions> rerovev_; // uses replies_
    std::unique_ptr<PeakWindow> peakWindow_;
    ExportDialogs dialogs_;
    std::unique_ptr<juce::FileChooser> fileChooser_;
    bool exportOpen_ = false; ///< a save dialog is open: further exports are dropped
    std::unique_ptr<kirvo::plugin::ProgrammeRequests> programme_;
    bool pageReady_ = false;
    int lastLayoutVersion_ = -1;
    int lastSyncMode_ = -1;
    bool lastHeld_ = false;
    kirvo::plugin::ProgrammeArchiveIdentity lastSource_;
    std::string eventText_;
    std::string snapshotText_;
    std::string ppmText_;
    std::unique_ptr<kirvo::WebView> webView_; // last: destroyed first, before what its callbacks use

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KirvoMeterEditor)
};
