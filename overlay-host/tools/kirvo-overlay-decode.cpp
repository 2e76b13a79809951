// kirvo-overlay-decode KIND < file: decodes one overlay document of the given kind from standard
// input (one trailing line feed is not part of it) and prints it re-encoded. Exit 0 with the JSON
// on standard output, 1 when the decoder refuses the input, 2 on a usage error.

#include "model/frame/ExternalOverlayFrame.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Reencode = std::optional<std::string> (*)(std::string_view input);

template <class Document>
std::optional<std::string> reencode(std::string_view input) {
    const auto document = Document::decode(input);
    if (!document) return std::nullopt;
    return document->encode();
}

struct Kind {
    std::string_view name;
    Reencode run;
};

constexpr Kind kKinds[] = {
    {"frame", &reencode<kirvo::overlay::ExternalOverlayFrame>},
};

int usage() {
    std::string names;
    for (const Kind& kind : kKinds) names.append(names.empty() ? "" : "|").append(kind.name);
    std::fprintf(stderr, "usage: kirvo-overlay-decode %s < file\n", names.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return usage();
    const std::string_view wanted = argv[1];
    for (const Kind& kind : kKinds) {
        if (kind.name != wanted) continue;
        std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (!input.empty() && input.back() == '\n') input.pop_back();
        const auto json = kind.run(input);
        if (!json) {
            std::fprintf(stderr, "kirvo-overlay-decode: %s refused\n", argv[1]);
            return 1;
        }
        std::fwrite(json->data(), 1, json->size(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return usage();
}
