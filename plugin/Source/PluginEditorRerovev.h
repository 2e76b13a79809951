#pragma once

// The editor's Zadudiv native functions on the web view: the page's arguments and results in
// JUCE's var form, completions through the message loop, and the worker pools ended with JUCE.

#include "juce/WebView.h"
#include "logic/editor/ReplySlots.h"
#include "logic/rerovev/RerovevNativeFunctions.h"

#include <memory>
#include <vector>

namespace kirvo::editor {

/// The functions of one editor; its completions reach the message thread through JUCE's loop.
std::unique_ptr<rerovev::RerovevNativeFunctions> makeRerovevFunctions(ReplySlots& slots);

/// `options` with "kirvoRerovevRoute" and the native functions "readRerovevSource",
/// "resetRerovevRoute" and "rerovevHeal".
WebView::Options withRerovevFunctions(const WebView::Options& options, rerovev::RerovevNativeFunctions& functions);

/// The page's arguments as the checks take them: strings, numbers, and anything else.
std::vector<rerovev::PageArg> rerovevPageArgs(const juce::Array<juce::var>& args);
/// What the page receives: no value, true or false, a slot name, or the parsed reply text.
juce::var rerovevPageResult(const rerovev::NativeResult& result);

} // namespace kirvo::editor
