// The master checkpoint at the service's edges: the recovery file (loaded at start, saved on the
// main thread), its one-time recovery by the master's first packet, the "I" upload and the "Q"
// export.

#include <functional>
#include <mutex>
#include <new>

#include "master/RerovevMasterSessionCodec.h"
#include "master_services/MasterProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo {
namespace {

using Checkpoint = RerovevMasterProgramme::Checkpoint;

constexpr const char* errInvalid = "ERR invalid\n";
constexpr const char* errUnavailable = "ERR unavailable\n";
constexpr const char* errCheckpoint = "ERR checkpoint\n";
constexpr const char* errMemory = "ERR memory\n";

/// Largest session serial the export's serial field names: 7 digits.
constexpr std::uint32_t kMaxExportSerial = 9'999'999;

using PreparedRestore = RerovevMasterProgramme::PreparedRestore;

struct DecodedImage final : ProgrammeServices::DecodedCheckpoint {
    std::unique_ptr<PreparedRestore> prepared;
};

/// `bytes` decoded, validated and built into everything a restore installs, without the mutex;
/// null when it cannot be allocated (`noMemory`) or does not decode.
std::unique_ptr<PreparedRestore> prepareImage(const std::uint8_t* bytes, std::size_t size, bool& noMemory,
                                              const std::function<void()>& slowDecode) {
    noMemory = false;
    std::unique_ptr<Checkpoint> checkpoint(new (std::nothrow) Checkpoint());
    if (!checkpoint) {
        noMemory = true;
        return nullptr;
    }
    if (RerovevMasterSessionCodec::decode(bytes, size, *checkpoint) != RerovevMasterSessionCodec::kDecodeOk)
        return nullptr;
    if (slowDecode) slowDecode();
    return RerovevMasterProgramme::prepareRestore(std::move(checkpoint));
}

/// The grids a checkpoint draft's snapshot copies the clock histories into, made before the hold
/// that takes the draft (touching a day's grid costs more than the copy); any the draft leaves
/// are freed with the reserve, after that hold.
owner::ClockHistory::GridReserve reserveCheckpointGrids(RoomState& state, const RerovevMasterProgramme& programme) {
    std::size_t grids = 0;
    {
        std::lock_guard lock(state.authorityMutex);
        grids = programme.checkpointGrids();
    }
    return owner::ClockHistory::GridReserve::make(grids);
}

} // namespace

void MasterProgrammeServices::loadRecovery(RoomState& state) {
    std::vector<std::uint8_t> bytes;
    if (state.recoveryPath.empty() || !platform::readRecoveryFile(state.recoveryPath, bytes)) return;
    bool noMemory = false;
    std::unique_ptr<PreparedRestore> prepared = prepareImage(bytes.data(), bytes.size(), noMemory, slowDecode);
    if (prepared) recovered_ = std::move(prepared);
}

void MasterProgrammeServices::saveRecovery(RoomState& state) {
    if (state.recoveryPath.empty()) return;
    owner::ClockHistory::GridReserve reserve = reserveCheckpointGrids(state, programme_);
    RerovevMasterProgramme::CheckpointDraft draft;
    {
        std::lock_guard lock(state.authorityMutex);
        draft = programme_.checkpointDraft(&reserve);
    }
    // Encoding the tail and validating take longer than the copy: done without the lock.
    std::unique_ptr<Checkpoint> checkpoint = RerovevMasterProgramme::finishCheckpoint(std::move(draft));
    if (!checkpoint) return; // an older recovery file stays
    std::vector<std::uint8_t> image;
    if (RerovevMasterSessionCodec::encode(*checkpoint, image) != RerovevMasterSessionCodec::kEncodeOk) return;
    checkpoint.reset();
    platform::writeRecoveryFile(state.recoveryPath, image, recoveryWrite);
}

void MasterProgrammeServices::discardRecovered(RoomState&) {
    recovered_.reset();
}

void MasterProgrammeServices::recoverLocked_(RoomState& state, const std::string& sourceId) {
    if (!recovered_ || !programme_.view.sourceId.empty() || recovered_->checkpoint->sourceId != sourceId) return;
    const std::string room = state.roomOfLocked(sourceId);
    std::string connection;
    for (const auto& s : state.authority.sources())
        if (s.id == sourceId) connection = s.connection;
    // Only a swap: the image was decoded and built at start.
    if (!room.empty() && room == recovered_->checkpoint->roomId)
        programme_.installRestore(*recovered_, sourceId, connection, room);
    recovered_.reset();
}

ProgrammeServices::DecodeResult MasterProgrammeServices::decodeCheckpoint(const std::string& image,
                                                                          std::unique_ptr<DecodedCheckpoint>& out) {
    std::unique_ptr<DecodedImage> decoded(new (std::nothrow) DecodedImage());
    if (!decoded) return DecodeResult::NoMemory;
    bool noMemory = false;
    decoded->prepared =
        prepareImage(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), noMemory, slowDecode);
    if (noMemory) return DecodeResult::NoMemory;
    if (!decoded->prepared) return DecodeResult::Invalid;
    out = std::move(decoded);
    return DecodeResult::Ok;
}

bool MasterProgrammeServices::restoreCheckpoint(RoomState& state, DecodedCheckpoint& decoded,
                                                const std::string& sourceId, const std::string& connection) {
    auto* image = dynamic_cast<DecodedImage*>(&decoded);
    if (!image || !image->prepared) return false;
    return programme_.installRestore(*image->prepared, sourceId, connection, state.roomOfLocked(sourceId));
}

bool MasterProgrammeServices::serveSessionExport(RoomState& state, int socket, const std::vector<std::string>& f) {
    if (f.size() != 3 || f[0] != "Q") return platform::sendAll(socket, errInvalid);
    const std::string& id = f[1];
    std::optional<std::uint64_t> serial;
    if (f[2] != "-") {
        std::uint32_t value = 0;
        if (!decimal(f[2], kMaxExportSerial, value) || value == 0) return platform::sendAll(socket, errInvalid);
        serial = value;
    }
    try {
        owner::ClockHistory::GridReserve reserve = reserveCheckpointGrids(state, programme_);
        RerovevMasterProgramme::CheckpointDraft draft;
        {
            std::lock_guard lock(state.authorityMutex);
            state.authority.tick(state.clock());
            programme_.sync(state.authority);
            const RerovevMasterProgramme::View& v = programme_.view;
            const bool identity =
                state.authority.masterId() == id && v.sourceId == id && (!serial || *serial == v.sessionSerial);
            if (identity) draft = programme_.checkpointDraft(&reserve);
        }
        std::unique_ptr<Checkpoint> checkpoint = RerovevMasterProgramme::finishCheckpoint(std::move(draft));
        if (!checkpoint) return platform::sendAll(socket, errUnavailable);
        std::vector<std::uint8_t> image;
        const int encoded = RerovevMasterSessionCodec::encode(*checkpoint, image);
        checkpoint.reset();
        if (encoded != RerovevMasterSessionCodec::kEncodeOk) return platform::sendAll(socket, errCheckpoint);
        if (!platform::sendAll(socket, "STATE\t" + decimalText(image.size()) + "\n")) return false;
        return platform::sendAll(socket, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    } catch (const std::bad_alloc&) {
        return platform::sendAll(socket, errMemory);
    }
}

} // namespace kirvo
