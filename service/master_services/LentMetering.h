#pragma once
// The part of an upload's metering that runs without the service mutex: a window's core run lent
// out of its stem or group meter, and an upload's runs together, published under the mutex again.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "master/StemMeter.h"
#include "warden/ProgrammeServices.h"

namespace kirvo {

class MasterProgrammeServices;

/** A window's core run, lent out of its meter (a stem's packet, or a group's read, which it then
    owns). The meter may be dropped or rebuilt while the core runs: its result is then dropped too,
    as if the meter had gone right after the window. */
class LentMetering {
public:
    /** `meter` (of `id` in `meters`) has just lent its run (`prepareMeter`); `now` becomes its
        `updated`. A group's window comes with the group clock its meter keeps once published. */
    LentMetering(std::map<std::string, StemMeter>& meters, std::string id, const StemMeter& meter, std::int64_t now,
                 std::unique_ptr<AnalysisSnapshot> window = nullptr,
                 std::optional<RerovevSharedPCM::GroupClock> groupClock = std::nullopt);

    const std::string& id() const { return id_; }
    /** Without the mutex, by one thread. */
    void run() noexcept;
    /** Under the mutex: publishes into the meter when the run is still its own. */
    void publishLocked();

private:
    std::map<std::string, StemMeter>& meters_;
    const std::string id_;
    const std::shared_ptr<MeterCore> core_;
    const std::shared_ptr<StemMeterRun> run_;
    const std::int64_t now_;
    const std::unique_ptr<AnalysisSnapshot> window_; ///< a group's window; a stem's is the upload's copy
    const std::optional<RerovevSharedPCM::GroupClock> groupClock_;
};

/** An upload's lent runs: its stem meter's and its group meter's, then, round by round, the group
    windows that uploads of other members left to it meanwhile. */
class UploadMetering final : public ProgrammeServices::DeferredMetering {
public:
    /** Group windows one upload meters without the mutex at most; the next round runs under it. */
    static constexpr int kMaxGroupRounds = 8;

    UploadMetering(MasterProgrammeServices& services, std::unique_ptr<LentMetering> stem,
                   std::unique_ptr<LentMetering> group);
    ~UploadMetering() override;

    void run() noexcept override;
    /** Publishes both runs; true when the group meter took on another window to run. */
    bool publishLocked(RoomState& state) override;

private:
    MasterProgrammeServices& services_;
    std::unique_ptr<LentMetering> stem_;
    std::unique_ptr<LentMetering> group_;
    int groupRounds_ = 0;
};

} // namespace kirvo
