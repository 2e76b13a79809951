/*
 * Meters a window with the service mutex free and hands the result back under it. The caller
 * alternates run and publishLocked: run works on the lent core and run alone, while publishLocked
 * looks the meter up again by id. UploadMetering goes through this pair again for as long as
 * publishLocked returns true with a further group window.
 */
#include "master_services/LentMetering.h"

#include <new>

#include "master_services/MasterProgrammeServices.h"

namespace kirvo {

LentMetering::LentMetering(std::map<std::string, StemMeter>& meters, std::string id, const StemMeter& meter,
                           std::int64_t now, std::unique_ptr<AnalysisSnapshot> window,
                           std::optional<RerovevSharedPCM::GroupClock> groupClock)
    : meters_(meters)
    , id_(std::move(id))
    , core_(meter.core)
    , run_(meter.run)
    , now_(now)
    , window_(std::move(window))
    , groupClock_(groupClock) {}

void LentMetering::run() noexcept {
    runMeter(*core_, *run_);
}

void LentMetering::publishLocked() {
    const auto it = meters_.find(id_);
    // A rebuilt meter can have the same id but holds another run, so the pointers are compared
    // too; the stale run is then merely marked as returned.
    if (it == meters_.end() || it->second.run != run_) {
        run_->lent = false;
        return;
    }
    try {
        publishMeter(it->second, *run_, now_);
        if (groupClock_) it->second.groupClock = *groupClock_;
    } catch (const std::bad_alloc&) {
        // A meter whose publishing ran out of memory is dropped whole.
        meters_.erase(it);
    }
}

UploadMetering::UploadMetering(MasterProgrammeServices& services, std::unique_ptr<LentMetering> stem,
                               std::unique_ptr<LentMetering> group)
    : services_(services), stem_(std::move(stem)), group_(std::move(group)) {}

UploadMetering::~UploadMetering() = default;

void UploadMetering::run() noexcept {
    if (stem_) stem_->run();
    if (group_) group_->run();
}

bool UploadMetering::publishLocked(RoomState& state) {
    if (stem_) {
        stem_->publishLocked();
        stem_.reset();
    }
    if (!group_) return false;
    // Copied first, because group_ is reset before the catch-up needs the id.
    const std::string groupId = group_->id();
    group_->publishLocked();
    group_.reset();
    // The last round meters under the mutex, so the upload leaves its group meter caught up.
    group_ = services_.catchUpGroupMeter_(state, groupId, ++groupRounds_ < kMaxGroupRounds);
    return group_ != nullptr;
}

} // namespace kirvo
