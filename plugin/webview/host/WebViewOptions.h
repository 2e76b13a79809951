#pragma once

// What a web view hands its page: user scripts, initialisation data, event listeners, native
// functions and a resource provider. Payloads and results are JSON text.

#include "link/PendingCalls.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kirvo::webview {

struct Resource {
    std::vector<std::uint8_t> data;
    std::string mimeType;
};

/// Called on the link's reader thread with the path after the root ("/index.html"); nothing
/// answers "not found".
using ResourceProvider = std::function<std::optional<Resource>(const std::string& path)>;
/// Message thread; the payload as JSON text.
using EventListener = std::function<void(const std::string& payloadJson)>;
/// Message thread; params is the JSON array the page passed. complete may run later, on any
/// thread; only its first call counts.
using NativeFunction = std::function<void(const std::string& paramsJson, NativeCompletion complete)>;

struct WebViewOptions {
    std::vector<std::string> userScripts;
    std::vector<std::pair<std::string, std::string>> initialisationData; ///< key, JSON value
    std::vector<std::pair<std::string, EventListener>> listeners;
    std::vector<std::pair<std::string, NativeFunction>> nativeFunctions;
    ResourceProvider resourceProvider;

    WebViewOptions&& withUserScript(std::string script) && {
        userScripts.push_back(std::move(script));
        return std::move(*this);
    }
    WebViewOptions&& withInitialisationData(std::string key, std::string valueJson) && {
        initialisationData.emplace_back(std::move(key), std::move(valueJson));
        return std::move(*this);
    }
    WebViewOptions&& withEventListener(std::string event, EventListener listener) && {
        listeners.emplace_back(std::move(event), std::move(listener));
        return std::move(*this);
    }
    WebViewOptions&& withNativeFunction(std::string name, NativeFunction function) && {
        nativeFunctions.emplace_back(std::move(name), std::move(function));
        return std::move(*this);
    }
    WebViewOptions&& withResourceProvider(ResourceProvider provider) && {
        resourceProvider = std::move(provider);
        return std::move(*this);
    }
};

} // namespace kirvo::webview
