#include "juce/WebView.h"

#include "host/HelperProcess.h"
#include "juce/VarJson.h"

#include <dlfcn.h>
#include <filesystem>

namespace kirvo {

namespace {

constexpr const char* kHelperName = "kirvo-webview-helper";

// Beside the shared object (or executable) that holds this code: the plug-in's bundle.
std::string helperPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&helperPath), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path() / kHelperName).string();
}

webview::MessagePoster messageThreadPoster() {
    return [](std::function<void()> task) { juce::MessageManager::callAsync(std::move(task)); };
}

// JUCE's embed answers a client's ConfigureNotify with a message that holds a bare pointer to
// itself; one still queued when the editor closes would run on freed memory. The client is cut
// loose first (no new message), and the embed is deleted by a message queued behind those already
// posted. Should the queue be torn down first, the embed is left to the process's exit rather than
// destroyed with the display already gone.
void retireEmbed(std::unique_ptr<juce::XEmbedComponent> embed) {
    if (!embed) return;
    embed->removeClient();
    if (auto* parent = embed->getParentComponent()) parent->removeChildComponent(embed.get());
    // A message never run deletes nothing: the embed stays to the process's exit.
    auto* retired = embed.release();
    if (!juce::MessageManager::callAsync([retired] { delete retired; })) delete retired;
}

} // namespace

WebView::Options WebView::Options::withUserScript(const juce::String& script) const {
    auto copy = *this;
    copy.scripts_.push_back(script);
    return copy;
}

WebView::Options WebView::Options::withInitialisationData(const juce::String& name, const juce::var& value) const {
    auto copy = *this;
    copy.initData_.emplace_back(name, value);
    return copy;
}

WebView::Options WebView::Options::withEventListener(const juce::Identifier& event,
                                                     std::function<void(const juce::var&)> listener) const {
    auto copy = *this;
    copy.listeners_.emplace_back(event, std::move(listener));
    return copy;
}

WebView::Options WebView::Options::withNativeFunction(
    const juce::Identifier& name,
    std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)> function) const {
    auto copy = *this;
    copy.functions_.emplace_back(name, std::move(function));
    return copy;
}

WebView::Options
WebView::Options::withResourceProvider(std::function<std::optional<Resource>(const juce::String&)> provider) const {
    auto copy = *this;
    copy.provider_ = std::move(provider);
    return copy;
}

webview::WebViewOptions WebView::Options::toSessionOptions() const {
    webview::WebViewOptions options;
    for (const auto& script : scripts_) options.userScripts.push_back(script.toStdString());
    for (const auto& [name, value] : initData_)
        options.initialisationData.emplace_back(name.toStdString(), varToJson(value));
    for (const auto& [event, listener] : listeners_)
        options.listeners.emplace_back(event.toString().toStdString(),
                                       [listener](const std::string& payload) { listener(jsonToVar(payload)); });
    for (const auto& [name, function] : functions_)
        options.nativeFunctions.emplace_back(
            name.toString().toStdString(), [function](const std::string& params, webview::NativeCompletion complete) {
                juce::Array<juce::var> args;
                const juce::var parsed = jsonToVar(params);
                if (const auto* list = parsed.getArray()) args = *list;
                function(args, [complete](const juce::var& result) { complete(varToJson(result)); });
            });
    if (provider_)
        options.resourceProvider = [provider = provider_](const std::string& path) -> std::optional<webview::Resource> {
            auto resource = provider(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
            if (!resource) return std::nullopt;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(resource->data.data());
            return webview::Resource{{bytes, bytes + resource->data.size()}, resource->mimeType.toStdString()};
        };
    return options;
}

WebView::WebView(const Options& options, NoHelper) {
    setOpaque(true);
    session_ = std::make_unique<webview::WebViewSession>(options.toSessionOptions(), messageThreadPoster());
}

WebView::WebView(const Options& options) : WebView(options, NoHelper{}) {
    embed_ = std::make_unique<juce::XEmbedComponent>(true, false);
    addAndMakeVisible(*embed_);
    session_->onDied = [this] {
        // The helper's window is gone with it: show the fallback.
        if (embed_) embed_->setVisible(false);
        repaint();
    };
    const std::string path = helperPath();
    auto spawned = path.empty() ? std::nullopt : webview::spawnHelper(path, embed_->getHostWindowID());
    if (!spawned) {
        embed_->setVisible(false);
        return;
    }
    session_->attach(std::move(spawned->link), spawned->pid);
    updateShowing_();
}

WebView::~WebView() {
    // The session reaps the helper before the host window it is embedded in goes.
    session_.reset();
    retireEmbed(std::move(embed_));
}

void WebView::goToURL(const juce::String& url) {
    session_->goToURL(url.toStdString());
}

juce::String WebView::getResourceProviderRoot() {
    return juce::String(std::string(webview::WebViewSession::resourceProviderRoot()));
}

void WebView::emitEventIfBrowserIsVisible(const juce::Identifier& event, const juce::var& payload) {
    emitEventJsonIfBrowserIsVisible(event, varToJson(payload));
}

void WebView::emitEventJsonIfBrowserIsVisible(const juce::Identifier& event, const std::string& payloadJson) {
    // Asked now: a parent shown or hidden later tells this component nothing.
    updateShowing_();
    session_->emitEventIfBrowserIsVisible(event.toString().toStdString(), payloadJson);
}

void WebView::evaluateJavascript(const juce::String& script, std::function<void(std::optional<juce::var>)> done) {
    juce::Component::SafePointer<WebView> self(this);
    session_->evaluateJavascript(script.toStdString(),
                                 [self, done = std::move(done)](std::optional<std::string> result) {
                                     if (!self || !done) return;
                                     done(result ? std::optional<juce::var>(jsonToVar(*result)) : std::nullopt);
                                 });
}

bool WebView::isPageAlive() const noexcept {
    return session_ && session_->alive();
}

void WebView::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kFallbackArgb));
}

void WebView::resized() {
    if (embed_) embed_->setBounds(getLocalBounds());
}

void WebView::visibilityChanged() {
    updateShowing_();
}

void WebView::parentHierarchyChanged() {
    updateShowing_();
}

void WebView::updateShowing_() {
    if (session_) session_->setVisible(isShowing());
}

} // namespace kirvo
