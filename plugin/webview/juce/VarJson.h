#pragma once

// juce::var and JSON text at the web view's boundary. Text to the page is written by the shared
// JsonWriter (control characters as \u00XX, non-finite numbers as null, 64-bit integers exact,
// doubles shortest round-trip); text from the page is read by JUCE's parser.

#include <juce_core/juce_core.h>

#include <string>

namespace kirvo {

/// value as JSON text. Objects keep their property order; undefined, void and methods are null;
/// binary data is an array of byte values.
std::string varToJson(const juce::var& value);

/// The value of JSON text; void when it does not parse.
juce::var jsonToVar(const std::string& json);

} // namespace kirvo
