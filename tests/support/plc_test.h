// A fixture for tests that start the PLC on the platform test double: a fresh temporary
// working directory (the retain files live in the current directory), the double installed,
// the recording hooks reset. A PLC still running at the end is stopped.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/support/frame_hooks.h"
#include "tests/support/scratch_dir.h"

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_.emplace("frame");
        ASSERT_TRUE(scratch_->ok());
        tvt_install();
        hooks_reset();
    }
    void TearDown() override {
        if (started_) stopPLC();
        scratch_.reset();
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
    std::optional<ScratchDir> scratch_;
    bool started_ = false;
};
