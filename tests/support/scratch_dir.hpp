// A fresh folder under the test's temporary folder, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tw::testing {

struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& prefix = "tw") {
        std::string t = ::testing::TempDir() + prefix + "-XXXXXX";
        path = ::mkdtemp(t.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace tw::testing
