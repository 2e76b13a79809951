// room-warden: the per-user room authority service.
//   room-warden PRIVATE_DIR [--managed]

#include <cstdio>
#include <cstring>

#include "master_services/MasterProgrammeServices.h"
#include "warden/WardenRun.h"

int main(int argc, char** argv) {
    using kirvo::WardenExit;
    // The count is tested first, so argv[2] is read only when it exists.
    const bool argumentsOk = (argc == 2) || (argc == 3 && std::strcmp(argv[2], "--managed") == 0);
    if (!argumentsOk) {
        std::fputs("usage: room-warden PRIVATE_DIR [--managed]\n", stderr);
        return static_cast<int>(WardenExit::Usage);
    }
    kirvo::WardenOptions options;
    options.privateDir = argv[1];
    // After the check above, three arguments can only mean that --managed was given.
    options.managed = argc == 3;
    return static_cast<int>(kirvo::runWarden(options, std::make_unique<kirvo::MasterProgrammeServices>()));
}
