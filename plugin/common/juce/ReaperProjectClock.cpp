/*
 * Asks the VST3 host for REAPER's extension interface, looks up two API functions by name and
 * passes their results to projectClockFrom(). Any step that fails leaves the default reading.
 */
#include "common/juce/ReaperProjectClock.h"

namespace kirvo::plugin {

Steinberg::FUID reaperHostApplicationId() {
    return Steinberg::FUID(kReaperHostApplicationId[0], kReaperHostApplicationId[1], kReaperHostApplicationId[2],
                           kReaperHostApplicationId[3]);
}

ProjectClockReading readReaperProjectClock(Steinberg::FUnknown* host) {
    if (host == nullptr) return {};
    void* queried = nullptr;
    Steinberg::TUID iid;
    reaperHostApplicationId().toTUID(iid);
    if (host->queryInterface(iid, &queried) != Steinberg::kResultOk || queried == nullptr) return {};
    // The successful query handed over a reference, which the release() below gives back. A return
    // added in between would leak it.
    auto* reaper = static_cast<IReaperHostApplication*>(queried);
    using CurFrameRate = double (*)(void* project, bool* dropFrame);
    using ProjectTimeOffset = double (*)(void* project, bool roundToFrame);
    void* project = reaper->getReaperParent(kReaperCurrentProjectSelector);
    auto curFrameRate = reinterpret_cast<CurFrameRate>(reaper->getReaperApi("TimeMap_curFrameRate"));
    auto timeOffset = reinterpret_cast<ProjectTimeOffset>(reaper->getReaperApi("GetProjectTimeOffset"));
    ProjectClockReading reading;
    // The functions are looked up by name at run time, so either may be null; both need the
    // project pointer too.
    if (project != nullptr && curFrameRate != nullptr && timeOffset != nullptr) {
        bool drop = false;
        const double rate = curFrameRate(project, &drop);
        // The false asks for the offset without rounding it to a frame.
        const double offset = timeOffset(project, false);
        reading = projectClockFrom(rate, drop, offset);
    }
    reaper->release();
    return reading;
}

} // namespace kirvo::plugin
