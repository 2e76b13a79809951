#include "common/juce/ReaperProjectClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using kirvo::plugin::IReaperHostApplication;
using kirvo::plugin::readReaperProjectClock;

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
Answers gAnswers;
int gProject = 0;

double curFrameRate(void* project, bool* drop) {
    EXPECT_EQ(project, &gProject);
    *drop = gAnswers.drop;
    return gAnswers.rate;
}
double projectTimeOffset(void* project, bool roundToFrame) {
    EXPECT_EQ(project, &gProject);
    EXPECT_FALSE(roundToFrame);
    return gAnswers.offset;
}

// A host object that is also REAPER's extension, counting references.
class FakeReaper : public IReaperHostApplication {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        Steinberg::TUID reaper;
        kirvo::plugin::reaperHostApplicationId().toTUID(reaper);
        if (gAnswers.hasExtension && std::memcmp(iid, reaper, sizeof(Steinberg::TUID)) == 0) {
            addRef();
            *obj = static_cast<IReaperHostApplication*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }
    void* PLUGIN_API getReaperApi(Steinberg::FIDString name) override {
        if (std::string(name) == "TimeMap_curFrameRate" && gAnswers.hasRateFunction)
            return reinterpret_cast<void*>(&curFrameRate);
        if (std::string(name) == "GetProjectTimeOffset" && gAnswers.hasOffsetFunction)
            return reinterpret_cast<void*>(&projectTimeOffset);
        return nullptr;
    }
    void* PLUGIN_API getReaperParent(Steinberg::uint32 selector) override {
        return selector == 3 && gAnswers.hasProject ? &gProject : nullptr;
    }
    int references = 1;
};

TEST(ReaperProjectClock, TheExtensionsFrameRateBecomesTheReading) {
    struct Case {
        const char* what;
        Answers answers;
        bool valid;
        unsigned base;
        bool pulldown;
        bool drop;
    };
    Answers ntsc;
    ntsc.rate = 30000.0 / 1001.0;
    Answers ntscDrop = ntsc;
    ntscDrop.drop = true;
    Answers fps48;
    fps48.rate = 48.0;
    Answers noExtension;
    noExtension.hasExtension = false;
    Answers noProject;
    noProject.hasProject = false;
    Answers noRate;
    noRate.hasRateFunction = false;
    Answers noOffset;
    noOffset.hasOffsetFunction = false;
    Answers badOffset;
    badOffset.offset = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"25 fps", Answers{}, true, 25, false, false},
        {"29.97 without drop", ntsc, true, 30, true, false},
        {"29.97 drop frame", ntscDrop, true, 30, true, true},
        {"48 fps", fps48, false, 0, false, false},
        {"not REAPER", noExtension, false, 0, false, false},
        {"no project", noProject, false, 0, false, false},
        {"no frame-rate function", noRate, false, 0, false, false},
        {"no offset function", noOffset, false, 0, false, false},
        {"non-finite offset", badOffset, false, 0, false, false},
    };
    for (const auto& c : cases) {
        gAnswers = c.answers;
        FakeReaper host;
        const auto r = readReaperProjectClock(&host);
        EXPECT_EQ(r.valid, c.valid) << c.what;
        EXPECT_EQ(r.frameRateBase, c.base) << c.what;
        EXPECT_EQ(r.frameRatePulldown, c.pulldown) << c.what;
        EXPECT_EQ(r.frameRateDrop, c.drop) << c.what;
        EXPECT_EQ(host.references, 1) << c.what << ": the queried interface is released";
    }
    EXPECT_FALSE(readReaperProjectClock(nullptr).valid);
}

} // namespace
