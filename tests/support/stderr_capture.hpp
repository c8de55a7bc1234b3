// Standard error taken into a file while the object lives, and readable while it is taken, so that a test can
// wait for a line that another thread writes (GoogleTest's own capture is read only once, at its end).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tw::testing {

class StderrCapture {
public:
    StderrCapture() {
        std::string t = ::testing::TempDir() + "tw-stderr-XXXXXX";
        const int fd = ::mkstemp(t.data());
        path_ = t;
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::unlink(path_.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written so far.
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool holds(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace tw::testing
