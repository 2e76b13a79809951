/*
 * Maps SIMD paths to names and back, tests which of them this build and processor can run, and
 * picks one to start on. The choice goes from the environment variable through the name parser and
 * the support check, and falls back to the widest supported path when either step rejects it.
 */
#include "simd/SimdPath.h"

#include <cstdlib>

namespace kirvo::simd {

const char* pathName(Path path) noexcept {
    switch (path) {
    case Path::scalar:
        return "scalar";
    case Path::sse4:
        return "sse4";
    case Path::avx2:
        return "avx2";
    case Path::avx512:
        return "avx512";
    }
    return "scalar";
}

std::optional<Path> parsePath(std::string_view name) noexcept {
    for (const Path p : kAllPaths) {
        if (name == pathName(p)) return p;
    }
    return std::nullopt;
}

bool pathSupported(Path path) noexcept {
    if (path == Path::scalar) return true;
#if KIRVO_SIMD_KERNELS
    // The processor checks of the compiler's runtime also ask the operating system whether it
    // saves the wider registers.
    switch (path) {
    case Path::sse4:
        return __builtin_cpu_supports("sse4.1") != 0;
    case Path::avx2:
        // The Avx2 kernels are compiled for "avx2,fma", so a processor with AVX2 but no FMA must
        // be refused or it would hit an illegal instruction.
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    case Path::avx512:
        return __builtin_cpu_supports("avx512f") != 0;
    case Path::scalar:
        break;
    }
#endif
    return false;
}

int widestLanes(Path path) noexcept {
    switch (path) {
    case Path::scalar:
        return 1;
    case Path::sse4:
        return 2;
    case Path::avx2:
        return 4;
    case Path::avx512:
        return 8;
    }
    return 1;
}

Path widestPath() noexcept {
    Path widest = Path::scalar;
    for (const Path p : kAllPaths) {
        // The last supported entry wins, which is the widest only while kAllPaths stays ordered
        // from narrowest to widest.
        if (pathSupported(p)) widest = p;
    }
    return widest;
}

namespace {

Path pathFromEnvironment() noexcept {
    const char* forced = std::getenv("KIRVO_SIMD");
    if (forced != nullptr) {
        const std::optional<Path> p = parsePath(forced);
        // An unknown name and a known but unsupported one both fall through silently to the widest
        // path.
        if (p && pathSupported(*p)) return *p;
    }
    return widestPath();
}

} // namespace

Path startupPath() noexcept {
    static const Path path = pathFromEnvironment();
    return path;
}

} // namespace kirvo::simd
