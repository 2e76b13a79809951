#pragma once

// Script texts the application hands to its page: user scripts installed on the main web view
// and the two forms of evaluated calls.

#include "json/JsonValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace kirvo {

/// Document start, main frame: "window.__kirvoNative = " + the identity object + ";". The object
/// is {version: 1, appVersion, appBuild}; an empty version text becomes "unknown".
std::string identityScript(std::string_view appVersion, std::string_view appBuild);

/// Document end, main frame: appends a classic script element loading src (written as a
/// double-quoted JavaScript string literal).
std::string scriptLoader(std::string_view src);

/// The page scripts of the two native self-tests.
inline constexpr std::string_view kAnalysisSelfTestScript = "ui/native-analysis-selftest.js";
inline constexpr std::string_view kCaptureSelectionSelfTestScript = "ui/native-capture-selection-selftest.js";

/// The call form: "void window.<function>.apply(null, <args>)", or nothing when the arguments hold
/// a non-finite number (they are not sanitised).
std::optional<std::string> callScript(std::string_view function, const JsonValue::Array& arguments);

/// The event form: "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('<event>',
/// <payload>))" with the payload jsonSafe'd, or nothing when the payload is not an object or an
/// array. event is one of the fixed event names (inserted as it is).
std::optional<std::string> dispatchScript(std::string_view event, const JsonValue& payload);

/// The application's script-message channel (platform/webkit/ScriptChannel.h): the page posts
/// through window.webkit.messageHandlers.kirvo.
inline constexpr std::string_view kMessageHandlerName = "kirvo";

} // namespace kirvo
