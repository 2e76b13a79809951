#pragma once

// Script texts of the plug-in page's bridge: the document-start script that installs
// window.__JUCE__ and the evaluated call that delivers one native event to its listeners.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kirvo::webview {

/// The name of the page's message channel and of the handler it posts to.
inline constexpr std::string_view kPageHandlerName = "__JUCE__";
/// Where the plug-in's resources live; only the top document under it reaches the plug-in.
inline constexpr std::string_view kResourceRoot = "juce://juce.backend/";
inline constexpr std::string_view kResourceScheme = "juce";

/// text as a double-quoted JavaScript string literal: JSON's escapes plus U+2028 and U+2029,
/// which older engines do not accept raw inside a literal.
std::string jsStringLiteral(std::string_view text);

/// The document-start script; initData holds [key, value as JSON text] in order.
std::string pageBridgeScript(std::span<const std::pair<std::string, std::string>> initData);

/// The call that hands payloadJson (JSON text) to the page's listeners of event.
std::string deliverEventScript(std::string_view event, std::string_view payloadJson);

} // namespace kirvo::webview
