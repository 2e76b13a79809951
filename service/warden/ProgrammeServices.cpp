/*
 * Supplies the base answer for separately handled words: one unavailable line, with the send's
 * result returned to the caller.
 */
#include "warden/ProgrammeServices.h"

#include "warden/platform/ServiceSend.h"

namespace kirvo {

bool ProgrammeServices::serveIndexed(RoomState&, int socket, const std::vector<std::string>&, const std::string&,
                                     const std::string&, const std::string&) {
    return platform::sendAll(socket, replyUnavailable);
}

} // namespace kirvo
