#pragma once

// Reply texts compared byte for byte with the files in golden/. KIRVO_REPLIES_WRITE_GOLDEN=1
// writes the files instead (read every change before committing it).

#include "json/JsonValue.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kirvo::test {

inline void expectGolden(const JsonValue& reply, const std::string& name) {
    const std::string path = pathFromEnvironment("KIRVO_REPLIES_GOLDEN") + "/" + name + ".json";
    const std::string text = reply.toJson() + "\n";
    if (const char* write = std::getenv("KIRVO_REPLIES_WRITE_GOLDEN"); write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden text " << path;
    std::ostringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name;
}

} // namespace kirvo::test
