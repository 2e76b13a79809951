#include "PluginEditor.h"

#include "PluginEditorPeakWindow.h"
#include "PluginProcessor.h"
#include "common/PluginLimits.h"
#include "json/JsonWriter.h"
#include "juce/VarJson.h"
#include "logic/editor/EditorSize.h"
#include "logic/editor/PeakWindowPayload.h"
#include "logic/editor/SnapshotPayload.h"

#include <cstdlib>

namespace {

constexpr int kTimerMs = 20;

std::string_view wrapperName(juce::AudioProcessor::WrapperType type) {
    using W = juce::AudioProcessor::WrapperType;
    switch (type) {
    case W::wrapperType_Undefined:
        return "Undefined";
    case W::wrapperType_VST:
        return "VST";
    case W::wrapperType_VST3:
        return "VST3";
    case W::wrapperType_AudioUnit:
        return "AU";
    case W::wrapperType_AudioUnitv3:
        return "AUv3";
    case W::wrapperType_AAX:
        return "AAX";
    case W::wrapperType_Standalone:
        return "Standalone";
    case W::wrapperType_Unity:
        return "Unity";
    case W::wrapperType_LV2:
        return "LV2";
    default:
        return "";
    }
}

/// A page value that is a number (a string or boolean is not), as a double.
std::optional<double> pageNumber(const juce::var& object, const char* name) {
    const auto& v = object[name];
    if (v.isInt() || v.isInt64() || v.isDouble()) return static_cast<double>(v);
    return std::nullopt;
}

kirvo::WebView::Resource toWebResource(kirvo::editor::Resource r) {
    kirvo::WebView::Resource out;
    out.data.resize(r.bytes.size());
    std::memcpy(out.data.data(), r.bytes.data(), r.bytes.size());
    out.mimeType = r.mimeType;
    return out;
}

} // namespace

KirvoMeterEditor::KirvoMeterEditor(KirvoMeterProcessor& processor, WebViewFactory makeWebView)
    : juce::AudioProcessorEditor(processor)
    , processor_(processor)
    , makeWebView_(std::move(makeWebView))
    , resources_([&meter = processor.meter()](int frames, kirvo::AnalysisSnapshot& out,
                                              int& channels) { return meter.readFeed(frames, out, channels); },
                 replies_) {
    if (!makeWebView_)
        makeWebView_ = [](const kirvo::WebView::Options& o) { return std::make_unique<kirvo::WebView>(o); };

    // The listeners run on the message thread while the editor (which owns the view) exists.
    const auto options =
        kirvo::WebView::Options{}
            .withInitialisationData("kirvoHost", kirvo::jsonToVar(hostJson()))
            .withEventListener("meter", [this](const juce::var& message) { onMeterMessage(message); })
            .withEventListener("programme", [this](const juce::var& request) { onProgrammeRequest(request); })
            .withEventListener("ready",
                               [this](const juce::var&) {
                                   pageReady_ = true;
                                   lastLayoutVersion_ = -1;
                               })
            .withResourceProvider([this](const juce::String& url) { return getResource(url); });
    webView_ = makeWebView_(options);
    addAndMakeVisible(*webView_);
    // The web view drops events while it is hidden.
    kirvo::plugin::ProgrammeRequests::Options programme;
    programme.send = [this](const kirvo::JsonValue& reply) { emitJson(*webView_, "programmeReply", reply.toJson()); };
    programme_ = std::make_unique<kirvo::plugin::ProgrammeRequests>(processor.meter(), std::move(programme));

    auto url = kirvo::WebView::getResourceProviderRoot();
    if (const char* present = std::getenv("KIRVO_METER_PRESENT"); present != nullptr && *present != '\0')
        url << "?present=1&" << present;
    webView_->goToURL(url);

    setResizable(true, true);
    setResizeLimits(kirvo::editor::kEditorMinWidth, kirvo::editor::kEditorMinHeight, kirvo::editor::kEditorMaxWidth,
                    kirvo::editor::kEditorMaxHeight);
    setSize(kirvo::plugin::kEditorDefaultWidth, kirvo::plugin::kEditorDefaultHeight);
    startTimer(kTimerMs);
}

KirvoMeterEditor::~KirvoMeterEditor() {
    stopTimer();
    programme_.reset();
    peakWindow_.reset();
    webView_.reset();
}

void KirvoMeterEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(static_cast<juce::uint32>(kirvo::plugin::kEditorBackgroundArgb)));
}

void KirvoMeterEditor::resized() {
    if (webView_) webView_->setBounds(getLocalBounds());
}

std::optional<kirvo::WebView::Resource> KirvoMeterEditor::getResource(const juce::String& url) const {
    auto resource = resources_.get(url.toStdString());
    if (!resource) return std::nullopt;
    return toWebResource(std::move(*resource));
}

std::string KirvoMeterEditor::hostJson() const {
    const auto info = processor_.meter().hostInfo();
    const bool standalone = processor_.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    std::string out;
    kirvo::JsonWriter w(out);
    w.raw("{").key("sampleRate").number(info.sampleRate).raw(",").key("channels").integer(info.channels);
    w.raw(",").key("labels").raw("[");
    for (std::size_t i = 0; i < info.labels.size(); ++i) {
        if (i > 0) w.raw(",");
        w.string(info.labels[i]);
    }
    const auto host =
        standalone ? juce::String("Standalone") : juce::String(juce::PluginHostType().getHostDescription());
    w.raw("],").key("host").string(host.toStdString());
    w.raw(",").key("wrapper").string(wrapperName(processor_.wrapperType)).raw("}");
    return out;
}

void KirvoMeterEditor::emitJson(kirvo::WebView& view, const char* event, const std::string& json) {
    view.emitEventJsonIfBrowserIsVisible(juce::Identifier(event), json);
}

void KirvoMeterEditor::onMeterMessage(const juce::var& message) {
    const auto& typeVar = message.isObject() ? message["type"] : juce::var();
    const auto type = typeVar.isString() ? typeVar.toString() : juce::String();
    const auto has = [&](const char* name) { return message.isObject() && message.hasProperty(name); };
    auto& meter = processor_.meter();
    if (type == "reset") {
        meter.requestReset();
    } else if (type == "running") {
        meter.setRunning(has("value") ? static_cast<bool>(message["value"]) : true);
    } else if (type == "features") {
        meter.setLevelsEnabled(has("levels") && static_cast<bool>(message["levels"]));
    } else if (type == "levels") {
        kirvo::LevelBank::Options options;
        options.rmsWindowMs = has("rmsWindowMs") ? static_cast<double>(message["rmsWindowMs"]) : 300.0;
        options.aes17 = has("aes17") && static_cast<bool>(message["aes17"]);
        meter.setLevelOptions(options);
    } else if (type == "peakWindow") {
        openPeakWindow();
    } else if (type == "boardPresetEditorSize") {
        if (const auto size =
                kirvo::editor::presetEditorSize(pageNumber(message, "width"), pageNumber(message, "height")))
            setSize(size->width, size->height);
    } else if (type == "transportSync") {
        auto mode = meter.transportSync();
        if (has("mode") && kirvo::RerovevTransportSync::parse(message["mode"].toString().toStdString(), mode)) {
            meter.setTransportSync(mode);
            lastSyncMode_ = -1;
        }
    }
}

void KirvoMeterEditor::onProgrammeRequest(const juce::var& request) {
    programme_->handleProgrammeRequest(kirvo::JsonValue::parse(kirvo::varToJson(request)).value_or(kirvo::JsonValue()));
}

void KirvoMeterEditor::timerCallback() {
    programme_->tickPending();
    if (!pageReady_) return;
    auto& meter = processor_.meter();

    const int mode = static_cast<int>(meter.transportSync());
    const bool held = meter.paused();
    if (mode != lastSyncMode_ || held != lastHeld_) {
        lastSyncMode_ = mode;
        lastHeld_ = held;
        std::string out;
        kirvo::JsonWriter(out)
            .raw("{")
            .key("mode")
            .string(kirvo::RerovevTransportSync::text(meter.transportSync()))
            .raw(",")
            .key("held")
            .boolean(held)
            .raw("}");
        emitJson(*webView_, "transportSync", out);
    }

    programme_->serviceLiveSummary(programme_->identity());

    if (const int version = meter.layoutVersion(); version != lastLayoutVersion_) {
        lastLayoutVersion_ = version;
        emitJson(*webView_, "layout", hostJson());
    }

    if (const auto count = meter.snapshotsPublished(); count != lastSnapshotCount_) {
        lastSnapshotCount_ = count;
        const auto& snapshot = meter.takeSnapshot();
        kirvo::editor::snapshotPayloadJson(snapshot, snapshotText_);
        emitJson(*webView_, "snapshot", snapshotText_);
        if (peakWindow_) {
            kirvo::editor::ppmPayloadJson(snapshot.tp, meter.hostInfo().labels, ppmText_);
            emitJson(peakWindow_->webView(), "ppm", ppmText_);
        }
    }
}

void KirvoMeterEditor::openPeakWindow() {
    if (peakWindow_) {
        peakWindow_->toFront(true);
        return;
    }
    const auto options =
        kirvo::WebView::Options{}.withResourceProvider([this](const juce::String& url) { return getResource(url); });
    peakWindow_ = std::make_unique<PeakWindow>(*this, makeWebView_(options));
}

void KirvoMeterEditor::closePeakWindow() {
    peakWindow_.reset();
}
