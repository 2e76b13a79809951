/*
 * Shows the meter's page in a web view and carries data both ways between it and the processor.
 * The constructor gathers start data, listeners and native functions into the options, makes the
 * view from them and loads the page. Page events reach the on... handlers, which change the
 * processor or open dialogs and windows. In the other direction timerCallback polls the processor
 * and, once the page has said "ready", emits JSON events, most of them only when a value differs
 * from the last one sent. A second view, the peak window, is fed from the same snapshots.
 */
#include "PluginEditor.h"

#include "PluginEditorPeakWindow.h"
#include "PluginEditorRerovev.h"
#include "PluginEditorSize.h"
#include "PluginProcessor.h"
#include "common/PluginLimits.h"
#include "common/files/BoardExport.h"
#include "common/files/PresetBank.h"
#include "common/files/platform/FileCalls.h"
#include "common/files/UserPaths.h"
#include "json/JsonWriter.h"
#include "juce/VarJson.h"
#include "logic/editor/EditorSize.h"
#include "logic/editor/PeakWindowPayload.h"
#include "logic/editor/SnapshotPayload.h"
#include "logic/editor/StorageShim.h"
#include "logic/editor/TimerPayloads.h"
#include "logic/replies/ProgrammeWords.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr int kTimerMs = 20;

// The name goes to the page as "wrapper" in hostJson(). The views point to string literals, so
// they stay valid after the return; an unlisted type gives an empty name.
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

// Copies the bytes, so the result doesn't depend on the source's buffer.
kirvo::WebView::Resource toWebResource(kirvo::editor::Resource r) {
    kirvo::WebView::Resource out;
    out.data.resize(r.bytes.size());
    std::memcpy(out.data.data(), r.bytes.data(), r.bytes.size());
    out.mimeType = r.mimeType;
    return out;
}

} // namespace

// The order of the steps matters: the options are complete before the view is made, the view
// exists before programme_ and setSize use it, and the timer starts last because its callback uses
// both the view and programme_.
KirvoMeterEditor::KirvoMeterEditor(KirvoMeterProcessor& processor, WebViewFactory makeWebView)
    : juce::AudioProcessorEditor(processor)
    , processor_(processor)
    , makeWebView_(std::move(makeWebView))
    , resources_([&meter = processor.meter()](int frames, kirvo::AnalysisSnapshot& out,
                                              int& channels) { return meter.readFeed(frames, out, channels); },
                 replies_) {
    if (!makeWebView_)
        makeWebView_ = [](const kirvo::WebView::Options& o) { return std::make_unique<kirvo::WebView>(o); };
    // Shown asynchronously, so the message thread, which a plug-in shares with its host, isn't
    // blocked while the alert is open.
    dialogs_.alert = [this](const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle(title)
                                         .withMessage(message)
                                         .withButton("OK")
                                         .withAssociatedComponent(this),
                                     nullptr);
    };
    dialogs_.saveAs = [this](const juce::String& title, const juce::File& proposed,
                             std::function<void(const juce::File&)> done) {
        // The chooser is a member because it has to live until the asynchronous dialog ends.
        // Cancelling still calls done, with an empty file, which lets exportBoard clear its flag.
        fileChooser_ = std::make_unique<juce::FileChooser>(title, proposed, "*.json", true, false, this);
        fileChooser_->launchAsync(
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting,
            [done = std::move(done)](const juce::FileChooser& chooser) { done(chooser.getResult()); });
    };

    const bool standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    // Left null in the standalone application, so there the size comes from the processor alone
    // and resized() records no shared preference.
    if (!standalone) sizes_ = SharedEditorSize::instance();

    // The listeners run on the message thread while the editor (which owns the view) exists.
    auto options =
        kirvo::WebView::Options{}
            .withUserScript(kirvo::editor::kStorageShimScript)
            .withInitialisationData("kirvoStorage", processor.storageJson())
            .withInitialisationData("kirvoHost", kirvo::jsonToVar(hostJson()))
            .withEventListener("storage", [this](const juce::var& map) { onStorage(map); })
            .withEventListener("meter", [this](const juce::var& message) { onMeterMessage(message); })
            .withEventListener("programme", [this](const juce::var& request) { onProgrammeRequest(request); })
            .withEventListener("ready",
                               [this](const juce::var&) {
                                   // Opens the gate in timerCallback. The -1 stands for no layout
                                   // sent yet, so the next tick sends "layout" to a page that has
                                   // just loaded, or loaded again.
                                   pageReady_ = true;
                                   lastLayoutVersion_ = -1;
                               })
            .withResourceProvider([this](const juce::String& url) { return getResource(url); });
    if (!standalone) {
        // Made before the view and kept as a member, since the native functions registered from it
        // are called for as long as the view lives.
        rerovev_ = kirvo::editor::makeRerovevFunctions(replies_);
        options = kirvo::editor::withRerovevFunctions(options, *rerovev_);
        options = withLayoutBank(options);
    }
    webView_ = makeWebView_(options);
    addAndMakeVisible(*webView_);
    // The web view drops events while it is hidden.
    kirvo::plugin::ProgrammeRequests::Options programme;
    // Replies go out through webView_, so programme_ is created after the view and destroyed
    // before it.
    programme.send = [this](const kirvo::JsonValue& reply) { emitJson(*webView_, "programmeReply", reply.toJson()); };
    programme_ = std::make_unique<kirvo::plugin::ProgrammeRequests>(processor.meter(), std::move(programme));

    auto url = kirvo::WebView::getResourceProviderRoot();
    // The variable's text is added to the query as it stands: a value of a=1 opens the page with
    // ?present=1&a=1. Unset or empty, the plain root address is used.
    if (const char* present = std::getenv("KIRVO_METER_PRESENT"); present != nullptr && *present != '\0')
        url << "?present=1&" << present;
    webView_->goToURL(url);

    auto size = processor.editorSize();
    // In a plug-in the shared preference, with any pending value, takes part in choosing the
    // opening size next to the one this processor holds.
    if (sizes_) {
        auto& preferences = sizes_->preferences();
        size = kirvo::files::openingEditorSize(size, preferences.read(), preferences.pending());
    }
    const auto clamped = kirvo::editor::clampEditorSize({size.first, size.second});
    setResizable(true, true);
    setResizeLimits(kirvo::editor::kEditorMinWidth, kirvo::editor::kEditorMinHeight, kirvo::editor::kEditorMaxWidth,
                    kirvo::editor::kEditorMaxHeight);
    // setSize calls resized() when the size changes, which places the view and stores the size in
    // the processor. persistSizes_ is still false here, so merely opening an editor doesn't record
    // a shared preference.
    setSize(clamped.width, clamped.height);
    persistSizes_ = !standalone;
    startTimer(kTimerMs);
}

// The timer stops first, so no tick meets a half-destroyed editor. programme_ goes before the view
// it replies through, and both views go while resources_, replies_ and rerovev_, which their
// callbacks use, still exist.
KirvoMeterEditor::~KirvoMeterEditor() {
    stopTimer();
    programme_.reset();
    peakWindow_.reset();
    webView_.reset();
}

void KirvoMeterEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(static_cast<juce::uint32>(kirvo::plugin::kEditorBackgroundArgb)));
}

// Each size change is stored in the processor, and in a plug-in also in the shared preference once
// the constructor has finished its own sizing.
void KirvoMeterEditor::resized() {
    if (webView_) webView_->setBounds(getLocalBounds());
    processor_.setEditorSize(getWidth(), getHeight());
    if (persistSizes_ && sizes_) sizes_->preferences().record(getWidth(), getHeight());
}

// The page gets the bank's state once as start data, and readLayoutBank builds it afresh on each
// call. The functions capture nothing, so they don't depend on this editor's lifetime.
kirvo::WebView::Options KirvoMeterEditor::withLayoutBank(const kirvo::WebView::Options& options) {
    const auto bank = kirvo::files::layoutBankFile();
    return options.withInitialisationData("kirvoLayoutBank", kirvo::jsonToVar(kirvo::files::layoutBankStateJson(bank)))
        .withNativeFunction(
            "readLayoutBank",
            [](const juce::Array<juce::var>&, kirvo::NativeFunctionCompletion complete) {
                complete(kirvo::jsonToVar(kirvo::files::layoutBankStateJson(kirvo::files::layoutBankFile())));
            })
        .withNativeFunction("writeLayoutBank", [](const juce::Array<juce::var>& args,
                                                  kirvo::NativeFunctionCompletion complete) {
            std::vector<std::optional<std::string>> texts;
            // An argument that isn't a string is kept as an empty place, so the others hold their
            // positions: "a", 5, "b" becomes "a", none, "b".
            for (const auto& arg : args)
                texts.push_back(arg.isString() ? std::optional(arg.toString().toStdString()) : std::nullopt);
            complete(
                juce::String::fromUTF8(kirvo::files::writeLayoutBank(kirvo::files::layoutBankFile(), texts).c_str()));
        });
}

std::optional<kirvo::WebView::Resource> KirvoMeterEditor::getResource(const juce::String& url) const {
    auto resource = resources_.get(url.toStdString());
    if (!resource) return std::nullopt;
    return toWebResource(std::move(*resource));
}

// Builds the object piece by piece, in the shape
// {"sampleRate":..,"channels":2,"labels":["L","R"],"host":"..","wrapper":"VST3"}. The constructor
// calls this before the view exists, so it may use only the processor.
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
    // The host description is worked out from the running process, which in the standalone
    // application is the meter itself, so a fixed word is used there.
    const auto host =
        standalone ? juce::String("Standalone") : juce::String(juce::PluginHostType().getHostDescription());
    w.raw("],").key("host").string(host.toStdString());
    w.raw(",").key("wrapper").string(wrapperName(processor_.wrapperType)).raw("}");
    return out;
}

void KirvoMeterEditor::emitJson(kirvo::WebView& view, const char* event, const std::string& json) {
    view.emitEventJsonIfBrowserIsVisible(juce::Identifier(event), json);
}

void KirvoMeterEditor::onStorage(const juce::var& map) {
    // The page sends its whole map as JSON text; anything else is not a storage map.
    if (map.isString()) processor_.setStorageJson(map.toString());
}

// A message that isn't an object, or has no text type, ends up with an empty type, matches no
// branch and is ignored. Each branch decides for itself what a missing field means.
void KirvoMeterEditor::onMeterMessage(const juce::var& message) {
    const auto& typeVar = message.isObject() ? message["type"] : juce::var();
    const auto type = typeVar.isString() ? typeVar.toString() : juce::String();
    const auto has = [&](const char* name) { return message.isObject() && message.hasProperty(name); };
    auto& meter = processor_.meter();
    if (type == "reset") {
        meter.requestReset();
    } else if (type == "running") {
        // A missing value counts as true here, whereas "features" without "levels" switches the
        // levels off.
        meter.setRunning(has("value") ? static_cast<bool>(message["value"]) : true);
    } else if (type == "features") {
        meter.setLevelsEnabled(has("levels") && static_cast<bool>(message["levels"]));
    } else if (type == "levels") {
        // The options start fresh each time, so a field left out returns to its default: a message
        // with only aes17 sets the window back to 300 ms.
        kirvo::LevelBank::Options options;
        options.rmsWindowMs = has("rmsWindowMs") ? static_cast<double>(message["rmsWindowMs"]) : 300.0;
        options.aes17 = has("aes17") && static_cast<bool>(message["aes17"]);
        meter.setLevelOptions(options);
    } else if (type == "peakWindow") {
        openPeakWindow();
    } else if (type == "boardExport") {
        exportBoard(message);
    } else if (type == "boardPresetEditorSize") {
        // The resize runs through resized(), so a size from a preset is stored like one the user
        // dragged.
        if (const auto size =
                kirvo::editor::presetEditorSize(pageNumber(message, "width"), pageNumber(message, "height")))
            setSize(size->width, size->height);
    } else if (type == "transportSync") {
        // An unknown word changes nothing. For a valid one, lastSyncMode_ is set to -1 so that the
        // next tick sends "transportSync" even when the mode was already in force, and the page
        // gets its confirmation.
        auto mode = meter.transportSync();
        if (has("mode") && kirvo::RerovevTransportSync::parse(message["mode"].toString().toStdString(), mode)) {
            meter.setTransportSync(mode);
            lastSyncMode_ = -1;
        }
    }
}

void KirvoMeterEditor::onProgrammeRequest(const juce::var& request) {
    // Goes through text to turn the JUCE value into the JsonValue the handler takes. A request
    // that doesn't parse is still passed on, as a default JsonValue.
    programme_->handleProgrammeRequest(kirvo::JsonValue::parse(kirvo::varToJson(request)).value_or(kirvo::JsonValue()));
}

// Pending programme requests are ticked even before the page is ready; the events wait for
// pageReady_. The JSON goes into member strings, which keep their capacity, so fifty ticks a
// second don't allocate anew each time.
void KirvoMeterEditor::timerCallback() {
    programme_->tickPending();
    if (!pageReady_) return;
    auto& meter = processor_.meter();

    const auto mode = meter.transportSync();
    const bool held = meter.paused();
    // Mode and pause state travel in one event, so a change in either sends both. The starting -1
    // makes the first tick after "ready" send them.
    if (static_cast<int>(mode) != lastSyncMode_ || held != lastHeld_) {
        lastSyncMode_ = static_cast<int>(mode);
        lastHeld_ = held;
        kirvo::editor::transportSyncJson(mode, held, eventText_);
        emitJson(*webView_, "transportSync", eventText_);
    }

    const auto identity = meter.programmeIdentity();
    programme_->serviceLiveSummary(identity);
    // A change in any of these three parts announces the source again. It is sent ahead of the
    // transport step below, so the page knows the source before a step that carries the same
    // identity.
    if (identity.sourceId != lastSource_.sourceId || identity.archiveEpoch != lastSource_.archiveEpoch ||
        identity.liveGeneration != lastSource_.liveGeneration) {
        lastSource_ = identity;
        kirvo::editor::programmeSourceJson(identity, eventText_);
        emitJson(*webView_, "programmeSource", eventText_);
    }

    // Comparing version numbers spares building hostJson() on every tick.
    if (const int version = meter.layoutVersion(); version != lastLayoutVersion_) {
        lastLayoutVersion_ = version;
        emitJson(*webView_, "layout", hostJson());
    }

    if (const auto* step = meter.takeFreshTransportStep()) {
        kirvo::editor::programmeTransportJson(*step, identity, eventText_);
        emitJson(*webView_, "programmeTransport", eventText_);
    }

    // Read a second time because the identity may have moved on since the start of the tick. The
    // same copy selects the reading and labels the payload, so the two agree.
    const auto current = meter.programmeIdentity();
    if (const auto reading = meter.livePlainRms(current)) {
        kirvo::editor::capturePlainRmsJson(*reading, current, eventText_);
        emitJson(*webView_, "capturePlainRms", eventText_);
    }

    // Taken once per tick and shared, so the page and the peak window show the same moment; the
    // peak window gets only the tp part, with the channel labels.
    if (const auto* snapshot = meter.takeFreshSnapshot()) {
        kirvo::editor::snapshotPayloadJson(*snapshot, snapshotText_);
        emitJson(*webView_, "snapshot", snapshotText_);
        if (peakWindow_) {
            kirvo::editor::ppmPayloadJson(snapshot->tp, meter.hostInfo().labels, ppmText_);
            emitJson(peakWindow_->webView(), "ppm", ppmText_);
        }
    }
}

// Checks the text through planBoardExport, asks for a file and writes it when the dialog reports
// back. Text that isn't valid raises an alert before any dialog opens, and exportOpen_ stays
// false, so the user can try again at once.
void KirvoMeterEditor::exportBoard(const juce::var& message) {
    if (exportOpen_) return;
    const auto& json = message["json"];
    const std::string text = json.isString() ? json.toString().toStdString() : std::string();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto plan = kirvo::files::planBoardExport(text, local);
    const auto failure = juce::String::fromUTF8(plan.failureTitle.c_str());
    if (!plan.valid) {
        dialogs_.alert(failure, kirvo::files::kBoardExportInvalid);
        return;
    }
    // Set before saveAs, because a replaced dialog may call back at once; set afterwards, the flag
    // would stay on and block further exports.
    exportOpen_ = true;
    const auto proposed = juce::File(juce::String::fromUTF8(kirvo::files::documentsFolder().c_str()))
                              .getChildFile(juce::String::fromUTF8(plan.fileName.c_str()));
    // The editor can be closed while the dialog is open, so the callback holds a safe pointer and
    // its own copies of the text and title.
    dialogs_.saveAs(
        juce::String::fromUTF8(plan.dialogTitle.c_str()), proposed,
        [safe = juce::Component::SafePointer<KirvoMeterEditor>(this), text, failure](const juce::File& file) {
            if (safe == nullptr) return;
            safe->exportOpen_ = false;
            // An empty path means the dialog was cancelled: nothing is written and no alert
            // appears, but the flag above is already cleared.
            const auto path = file.getFullPathName();
            if (path.isNotEmpty() && !kirvo::files::writeCompleteTextFile(path.toStdString(), text))
                safe->dialogs_.alert(failure, kirvo::files::kBoardExportNotWritten);
        });
}

// One peak window at a time: a second request brings the open one to the front. The page storage
// is handed over as it is at this moment, and later changes in the main page don't reach the
// window through these options.
void KirvoMeterEditor::openPeakWindow() {
    if (peakWindow_) {
        peakWindow_->toFront(true);
        return;
    }
    // No listeners: the window's storage changes go nowhere.
    const auto options = kirvo::WebView::Options{}
                             .withUserScript(kirvo::editor::kStorageShimScript)
                             .withInitialisationData("kirvoStorage", processor_.storageJson())
                             .withResourceProvider([this](const juce::String& url) { return getResource(url); });
    peakWindow_ = std::make_unique<PeakWindow>(*this, makeWebView_(options));
}

// Once this is null, timerCallback stops sending "ppm" and the next request makes a new window.
void KirvoMeterEditor::closePeakWindow() {
    peakWindow_.reset();
}
