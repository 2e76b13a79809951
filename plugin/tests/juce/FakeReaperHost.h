/*
 * Plays the REAPER side of a project clock read. The extension comes from queryInterface, the
 * project from getReaperParent, and the two time functions by name from getReaperApi. Each has
 * flag in the shared gAnswers takes away one of these, so a test can break one link at a time.
 */
#pragma once
// A host object that is also REAPER's VST3 extension, answering from `gAnswers` and counting its
// references.

#include "common/juce/ReaperProjectClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kirvo::test {

// What the fake REAPER answers.
struct Answers {
    double rate = 25.0;
    bool drop = false;
    double offset = 0.0;
    bool hasExtension = true;
    bool hasProject = true;
    bool hasRateFunction = true;
    bool hasOffsetFunction = true;
};
inline Answers gAnswers;
// Only its address matters: it serves as the project handle, and both functions check that they
// get it back.
inline int gProject = 0;

inline double curFrameRate(void* project, bool* drop) {
    EXPECT_EQ(project, &gProject);
    *drop = gAnswers.drop;
    return gAnswers.rate;
}
inline double projectTimeOffset(void* project, bool roundToFrame) {
    EXPECT_EQ(project, &gProject);
    // The reader must ask for the exact offset, not one rounded to a frame.
    EXPECT_FALSE(roundToFrame);
    return gAnswers.offset;
}

// A host object that is also REAPER's extension, counting references.
class FakeReaper : public kirvo::plugin::IReaperHostApplication {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        Steinberg::TUID reaper;
        kirvo::plugin::reaperHostApplicationId().toTUID(reaper);
        // Only the extension's own id is answered; any other id, even that of the base interface,
        // gets null and kNoInterface.
        if (gAnswers.hasExtension && std::memcmp(iid, reaper, sizeof(Steinberg::TUID)) == 0) {
            // The caller owns a reference to the interface it receives and has to release it.
            addRef();
            *obj = static_cast<kirvo::plugin::IReaperHostApplication*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    // Never deletes the object, so a test can keep it on the stack and read the count afterwards.
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }
    void* PLUGIN_API getReaperApi(Steinberg::FIDString name) override {
        if (std::string(name) == "TimeMap_curFrameRate" && gAnswers.hasRateFunction)
            return reinterpret_cast<void*>(&curFrameRate);
        if (std::string(name) == "GetProjectTimeOffset" && gAnswers.hasOffsetFunction)
            return reinterpret_cast<void*>(&projectTimeOffset);
        return nullptr;
    }
    void* PLUGIN_API getReaperParent(Steinberg::uint32 selector) override {
        // Any other selector gives null, the same answer as having no project.
        return selector == 3 && gAnswers.hasProject ? &gProject : nullptr;
    }
    // Starts at the test's own reference, so balanced use brings it back to 1.
    int references = 1;
};

} // namespace kirvo::test
