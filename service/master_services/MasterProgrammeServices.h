#pragma once
// The service's programme side: the room's one master programme behind the `ProgrammeServices`
// seam. It follows the election, resets the programme with its room, names its identity for the
// reset and heal words, meters the master's packets and builds the master's loudness and plain RMS
// replies. The stem and group meters, the recovery file and the other read handlers keep the base
// class's "unavailable" answers here.

#include "master/RerovevMasterProgramme.h"
#include "warden/ProgrammeServices.h"

namespace kirvo {

class MasterProgrammeServices : public ProgrammeServices {
public:
    MasterProgrammeServices() = default;
    /** With smaller capacities and row limits (tests, fuzzing). */
    explicit MasterProgrammeServices(const RerovevMasterProgramme::Limits& limits) : programme_(limits) {}

    void sync(RoomState& state) override;
    void resetRoom(RoomState& state, const std::string& id) override;
    MasterIdentity masterIdentity(const RoomState& state) const override;
    /** Tells the programme whether the master's room pauses on a stopped transport. */
    void beforeMasterPacket(RoomState& state, const std::string& sourceId, const AnalysisSnapshot& packet) override;
    /** Master packets go into the programme. A packet without its metering copy, or one whose
        ingest runs out of memory, clears the programme; the upload still counts as published. */
    void meterPacket(RoomState& state, const std::string& sourceId, const std::string& connection, bool master,
                     bool followsStem, const AnalysisSnapshot* packet, const RerovevHostTimecode& timecode) override;

    /** "M" (serial bare) and "LOUDNESS M" (`withAuthorityEpoch`: serial quoted, then the authority
        epoch): the whole reply line, or "ERR unavailable" without a master programme. The caller
        has checked the requested id. */
    std::string programmeJson(RoomState& state, bool withAuthorityEpoch) override;
    /** "RMS": the master's plain RMS line for kind "M" when `id` is both the elected master and the
        programme's source; every other request (stems and groups included) is "ERR unavailable". */
    std::string sourcePlainRmsJson(RoomState& state, const std::string& kind, const std::string& id,
                                   bool withAuthorityEpoch) override;
    /** The clock statistics object of the programme, or "null" while none is available. Polls the
        history owner's answers and may submit a request; never waits for it. */
    std::string masterClockStatisticsJson(RoomState& state);

    /** The programme itself; use it only with `RoomState::authorityMutex` held. */
    RerovevMasterProgramme& programme() { return programme_; }

private:
    std::string masterPlainRmsJson() const;

    RerovevMasterProgramme programme_;
};

} // namespace kirvo
