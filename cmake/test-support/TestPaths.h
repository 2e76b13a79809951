#pragma once

// Paths of the build and source trees reach the tests at run time, in their environment (ctest
// sets them: kirvo_test_environment in cmake/KirvoHelpers.cmake), never as compile definitions:
// a compile command that names the clone's folder misses the compiler cache in every other clone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kirvo::test {

/// The value of the environment variable `name`. When it is missing or empty, the running test
/// fails (without stopping) with a message naming the variable, and the result is "".
inline std::string pathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
    ADD_FAILURE() << name
                  << " is not set: ctest sets it for this test (`ctest -R <test> --show-only=json-v1` shows the "
                     "value to set when running the test executable by hand)";
    return {};
}

} // namespace kirvo::test
