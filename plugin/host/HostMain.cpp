// kirvo-vst3-host: a headless VST3 host for tests. It runs as a JUCE application (a plain main
// dies on X BadAtom under a bare Xvfb) and calls the plug-ins' processBlock itself.
#include "HostCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace {

// JUCEApplicationBase declares these callbacks pure virtual, so the empty bodies must stay for the
// class to be instantiable.
class HostApplication : public juce::JUCEApplicationBase {
public:
    const juce::String getApplicationName() override { return "kirvo-vst3-host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    // With false, JUCE would pass a second process's command line to the one already running and
    // end the second, so parallel runs would lose their own results.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const juce::String&, int) override {}
    void shutdown() override {}

    void initialise(const juce::String&) override {
        std::vector<std::string> args;
        // The array leaves out the program name, so args[0] is the command word.
        for (const auto& a : getCommandLineParameterArray()) args.push_back(a.toStdString());
        std::string error;
        const auto options = kirvo::host::parseHostOptions(args, error);
        // This value survives when parsing fails; the other branches replace it with their
        // command's status.
        int status = kirvo::host::kExitUsage;
        if (!options) {
            std::cerr << error << '\n';
        } else if (options->command == "info") {
            status = kirvo::host::runInfo(*options);
        } else if (options->command == "process") {
            status = kirvo::host::runProcess(*options);
        } else if (options->command == "state") {
            status = kirvo::host::runState(*options);
        } else {
            // The parser admits four command words, so what is left here is "editor".
            status = kirvo::host::runEditor(*options);
        }
        setApplicationReturnValue(status);
        quit();
    }
};

} // namespace

START_JUCE_APPLICATION(HostApplication)
