#pragma once

#include "HostOptions.h"

namespace kirvo::host {

// Each command prints one JSON line and returns the exit status.
int runInfo(const HostOptions& options);
int runProcess(const HostOptions& options);
int runState(const HostOptions& options);
int runEditor(const HostOptions& options);

/// The JSON line and status of a bundle that did not load.
int notLoaded(const HostOptions& options, const std::string& error);

} // namespace kirvo::host
