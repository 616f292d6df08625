// A fixture for tests that start the PLC on the platform test double: a fresh temporary
// working directory (the retain files live in the current directory), the double installed,
// the recording hooks reset. A PLC still running at the end is stopped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/unit/frame_hooks.h"

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavorin_frame_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        tvt_install();
        hooks_reset();
    }
    void TearDown() override {
        if (started_) stopPLC();
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(dir_);
    }
    // Starts the PLC and remembers to stop it.
    int start() {
        int result = startPLC(0, 0);
        started_ = true;
        return result;
    }
    void stop() {
        stopPLC();
        started_ = false;
    }

  private:
    std::string dir_;
    std::filesystem::path old_dir_;
    bool started_ = false;
};
