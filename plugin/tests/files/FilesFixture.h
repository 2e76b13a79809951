/*
 * Points HOME at a new directory under /tmp for each test, so paths that code derives from HOME
 * land there. TearDown puts HOME back and then deletes the whole tree. The two static helpers
 * write and read files as raw bytes.
 */
#pragma once

// A fresh HOME for each test, with the XDG variables cleared; restored afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kirvo::files::test {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kirvo-files-XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array
        // and not a literal.
        home_ = ::mkdtemp(pattern);
        savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) ::unsetenv(name);
    }
    void TearDown() override {
        ::setenv("HOME", savedHome_.c_str(), 1);
        std::filesystem::remove_all(home_);
    }
    static void put(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // when put returns.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string get(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path home_;

private:
    std::string savedHome_;
};

} // namespace kirvo::files::test
