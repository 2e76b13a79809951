#pragma once

#include "common/ProjectClock.h"

#include <pluginterfaces/base/funknown.h>

namespace kirvo::plugin {

/// REAPER's VST3 host extension: after FUnknown's three methods, method 3 returns an API function
/// by name and method 4 a parent object for a selector.
class IReaperHostApplication : public Steinberg::FUnknown {
public:
    virtual void* PLUGIN_API getReaperApi(Steinberg::FIDString name) = 0;
    virtual void* PLUGIN_API getReaperParent(Steinberg::uint32 selector) = 0;
};

/// The interface id of IReaperHostApplication.
Steinberg::FUID reaperHostApplicationId();

/// Reads the current project's frame rate through the host's REAPER extension; an invalid
/// reading when there is no host, no extension, a missing function or a rate that fails the rules.
ProjectClockReading readReaperProjectClock(Steinberg::FUnknown* host);

} // namespace kirvo::plugin
