// One run of the scenario driver program in a private folder: the world file and the script are written
// there, the driver reads them, and its output lines and log are kept. The folder goes when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace tw::testing {

class DriverRun {
public:
    // `env` holds "NAME=value" assignments that the driver starts with, separated by blanks.
    explicit DriverRun(const std::string& prefix, std::string env = "")
        : scratch_(prefix), env_(std::move(env)) {}

    const std::filesystem::path& dir() const { return scratch_.path; }
    // The application data folder of a run with XDG_DATA_HOME in the folder (see `with_data_home`).
    std::filesystem::path data_dir() const { return dir() / "data" / "org.tallowick.desktop"; }
    DriverRun& with_data_home() { return with_env("XDG_DATA_HOME=" + (dir() / "data").string()); }
    DriverRun& with_env(const std::string& assignment) {
        env_ += " " + assignment;
        return *this;
    }

    // Runs the driver on the world (JSON text) and the script (JSON lines) and answers its output lines.
    std::vector<nlohmann::json> run(const std::string& world, const std::string& script) {
        std::ofstream(dir() / "world.json") << world;
        std::ofstream(dir() / "script.jsonl") << script;
        std::string cmd = env_ + " TALLOWICK_INSTANCE_SOCKET=" + (dir() / "instance.sock").string() + " " +
                          TW_DRIVER_PATH + " " + (dir() / "world.json").string() + " < " +
                          (dir() / "script.jsonl").string() + " > " + (dir() / "out.jsonl").string() + " 2> " +
                          (dir() / "err.log").string();
        int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << log();
        std::vector<nlohmann::json> lines;
        raw.clear();
        std::ifstream out(dir() / "out.jsonl");
        for (std::string l; std::getline(out, l);) {
            raw.push_back(l);
            lines.push_back(nlohmann::json::parse(l));
        }
        return lines;
    }
    std::vector<nlohmann::json> run(const std::string& world, const std::vector<nlohmann::json>& script) {
        std::string text;
        for (const auto& line : script) text += line.dump() + "\n";
        return run(world, text);
    }

    // What the driver wrote on standard error.
    std::string log() const {
        std::ifstream in(dir() / "err.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> raw;  // the output lines of the last run as written

private:
    ScratchDir scratch_;
    std::string env_;
};

}  // namespace tw::testing
