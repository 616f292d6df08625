// A fresh temporary directory, made the current one while the object lives and removed after.
// The retain files live in the current directory and CTest runs tests in parallel, so every
// test that starts the PLC or the retain store works in one of these.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

struct ScratchDir {
    explicit ScratchDir(const char* tag) {
        std::string pattern = "/tmp/tavorin_" + std::string(tag) + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~ScratchDir() {
        if (path.empty()) return;
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path.empty(); }

    std::string path;
    std::filesystem::path previous;
};

// Runs each test in a scratch directory of its own, named after the test suite.
class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tag =
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        for (char& c : tag) {
            if (c == '/') c = '_';  // parameterised suites are named "Instance/Suite"
        }
        scratch_.emplace(tag.c_str());
        ASSERT_TRUE(scratch_->ok());
    }
    void TearDown() override { scratch_.reset(); }
    const std::string& dir() const { return scratch_->path; }

  private:
    std::optional<ScratchDir> scratch_;
};
