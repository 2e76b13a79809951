// kirvo-editor-files: the meter editor's shared files from the command line.
//   bank-read              the bank state the page gets ({"raw": text} or {})
//   bank-write PREV NEXT   the page's write: prints the empty line or the reason
//   size-read              the stored editor size ({"width", "height", "edited"} or {})
// Exit status: 0 done, 1 refused, 2 usage.

#include "common/files/EditorSizePreferences.h"
#include "common/files/PresetBank.h"
#include "common/files/UserPaths.h"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using namespace kirvo::files;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "bank-read" && argc == 2) {
        std::printf("%s\n", layoutBankStateJson(layoutBankFile()).c_str());
        return 0;
    }
    if (command == "bank-write" && argc == 4) {
        const auto result = writeLayoutBank(layoutBankFile(), {std::string(argv[2]), std::string(argv[3])});
        std::printf("%s\n", result.c_str());
        return result.empty() ? 0 : 1;
    }
    if (command == "size-read" && argc == 2) {
        const EditorSizePreferences prefs(editorSizeFile(), EditorSizePreferences::systemNowUs, [](int) {});
        const auto size = prefs.read();
        if (!size) {
            std::printf("{}\n");
            return 1;
        }
        std::printf("{\"width\":%d,\"height\":%d,\"edited\":%lld}\n", size->width, size->height,
                    static_cast<long long>(size->edited));
        return 0;
    }
    std::fprintf(stderr, "usage: kirvo-editor-files bank-read | bank-write PREV NEXT | size-read\n");
    return 2;
}
