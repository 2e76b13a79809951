// One 200 ms refresh of the Zadudiv editor while the room confirms the instance as master and its
// publisher holds a programme reply: the processor's settings (broker and publisher), every control
// and both programme lines. Prints the median and the worst in milliseconds (target: under 0.5).
//
// Run: kirvo_bench_rerovev_editor_refresh [refreshes]   (default 2000)

#include "RerovevEditor.h"
#include "ScriptedAuthority.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Exits with 0 when the median meets the target, 2 when it misses it and 1 when the programme
// reply doesn't arrive in time. The worst value is printed but doesn't affect the result.
int main(int argc, char** argv) {
    const int refreshes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    // Outlives the block below, so the editor and the processor are destroyed while JUCE is still
    // initialised.
    juce::ScopedJuceInitialiser_GUI gui;
    int status = 0;
    {
        kirvo::test::ScriptedAuthority authority("rerovev:unknown");
        auto processor = std::make_unique<KirvoRerovevProcessor>(authority.directory());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::create7point1point4());
        layout.outputBuses.add(juce::AudioChannelSet::create7point1point4());
        processor->setBusesLayout(layout);
        processor->prepareToPlay(48000.0, 256);
        const std::string id = processor->sourceId();
        // Scripted only now because both replies must name the source id, which the processor has
        // to exist to give.
        authority.answer("P", kirvo::test::ScriptedAuthority::fixed("ROLE\t" + id + "\tM\t0"));
        authority.answer("M", kirvo::test::ScriptedAuthority::fixed(
                                  R"({"sourceId":")" + id +
                                  R"(","measured":true,"i":-23.04,"lra":5.2,"truePeakDb":-1.1,"m":-22.7,)"
                                  R"("s":-23.3,"seconds":4711.3,"incomplete":false,"paused":false,"epoch":"7"})"));
        // Both replies arrive in the background. Timing starts once the settings show the master
        // role and the programme values, or else the refreshes would measure an emptier editor.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!processor->settings().authorityMaster || !processor->settings().programmeJson.contains("measured")) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "no programme reply\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        KirvoRerovevEditor editor(*processor);
        std::vector<double> ms;
        ms.reserve(static_cast<std::size_t>(refreshes));
        for (int i = 0; i < refreshes; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // Called directly, so neither the timer's interval nor the message loop's delay enters
            // the measurement.
            editor.timerCallback();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        // At least one refresh is run, so the list is never empty. For an even count this is the
        // upper of the two middle values: index 1000 of 2000.
        const double median = ms[ms.size() / 2];
        std::printf("editor refresh with a programme reply: median %.4f ms, worst %.4f ms over %d (target < 0.5)\n",
                    median, ms.back(), refreshes);
        status = median < 0.5 ? 0 : 2;
    }
    return status;
}
