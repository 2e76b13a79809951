/*
 * Connects the web page's native function calls to a RerovevNativeFunctions object. A call arrives
 * as JUCE vars, is turned into PageArgs and runs the bound member function; its NativeResult goes
 * back through the completion as a var. Making the functions object also sets up the process-wide
 * shutdown hook for the worker pools.
 */
#include "PluginEditorRerovev.h"

#include <string>
#include <vector>

namespace kirvo::editor {
namespace {

/// Ends the worker pools when JUCE shuts down with the last plug-in instance: before the message
/// loop goes, and never from a static destructor after the code is unmapped.
class RerovevPoolsShutdown final : public juce::DeletedAtShutdown {
public:
    ~RerovevPoolsShutdown() override {
        rerovev::shutdownRerovevPools();
        // The JUCE singleton needs this in its destructor, or its static pointer would go on
        // naming a deleted object.
        clearSingletonInstance();
    }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(RerovevPoolsShutdown)
};

JUCE_IMPLEMENT_SINGLETON(RerovevPoolsShutdown)

} // namespace

// Gives one output per input, in order, so argument positions survive; a value that is neither
// string nor number becomes monostate. For example ("a", 3, true) gives "a", 3.0 and monostate.
std::vector<rerovev::PageArg> rerovevPageArgs(const juce::Array<juce::var>& args) {
    std::vector<rerovev::PageArg> out;
    out.reserve(static_cast<std::size_t>(args.size()));
    for (const auto& arg : args) {
        if (arg.isString())
            out.emplace_back(arg.toString().toStdString());
        else if (arg.isInt() || arg.isInt64() || arg.isDouble())
            out.emplace_back(static_cast<double>(arg));
        else
            out.emplace_back(std::monostate{});
    }
    return out;
}

juce::var rerovevPageResult(const rerovev::NativeResult& result) {
    using Kind = rerovev::NativeResult::Kind;
    switch (result.kind) {
    case Kind::Boolean:
        return result.flag;
    case Kind::Name:
        return juce::String(result.text);
    case Kind::Json:
        // Text that does not parse as JSON gives a void var, the same as Undefined.
        return juce::JSON::parse(juce::String::fromUTF8(result.text.data(), static_cast<int>(result.text.size())));
    case Kind::Undefined:
        break;
    }
    return {};
}

namespace {

using Function = void (rerovev::RerovevNativeFunctions::*)(std::span<const rerovev::PageArg>,
                                                           rerovev::NativeCompletion);

auto bridge(rerovev::RerovevNativeFunctions& functions, Function function) {
    // Only a reference to `functions` is captured, so that object must outlive the web view built
    // from these options.
    return [&functions, function](const juce::Array<juce::var>& args, NativeFunctionCompletion complete) {
        (functions.*function)(rerovevPageArgs(args), [complete = std::move(complete)](rerovev::NativeResult result) {
            complete(rerovevPageResult(result));
        });
    };
}

} // namespace

std::unique_ptr<rerovev::RerovevNativeFunctions> makeRerovevFunctions(ReplySlots& slots) {
    // Called for its side effect: the first call creates the hook, which JUCE deletes at shutdown.
    // This singleton takes no lock, so calls must not run at the same time on two threads.
    RerovevPoolsShutdown::getInstance();
    // The poster passes on callAsync's result, which is false when the message could not be
    // queued.
    return std::make_unique<rerovev::RerovevNativeFunctions>(
        slots, [](std::function<void()> task) { return juce::MessageManager::callAsync(std::move(task)); });
}

WebView::Options withRerovevFunctions(const WebView::Options& options, rerovev::RerovevNativeFunctions& functions) {
    using F = rerovev::RerovevNativeFunctions;
    return options.withInitialisationData("kirvoRerovevRoute", true)
        .withNativeFunction("readRerovevSource", bridge(functions, &F::readRerovevSource))
        .withNativeFunction("resetRerovevRoute", bridge(functions, &F::resetRerovevRoute))
        .withNativeFunction("rerovevHeal", bridge(functions, &F::rerovevHeal));
}

} // namespace kirvo::editor
