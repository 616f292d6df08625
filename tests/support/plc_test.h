// The fixture for tests that start the PLC on the platform test double: a scratch directory as
// the working directory (the retain files live in the current directory), the double installed,
// and a PLC still running at the end stopped before the double is taken away.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/support/scratch_dir.h"

class PlcTest : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        tvt_install();
    }
    void TearDown() override {
        stop_if_started();
        tvt_uninstall();
        ScratchDirTest::TearDown();
    }
    // startPLC's result. The PLC is stopped at the end also after a failed start, since stopPLC
    // releases what such a start left.
    int start() {
        started_ = true;
        return startPLC(0, 0);
    }
    void stop() {
        stopPLC();
        started_ = false;
    }
    void stop_if_started() {
        if (started_) stop();
    }
    // One cycle: one timer expiry, run to its end.
    void cycle() { ASSERT_TRUE(tvt_timer_fire_and_wait()); }
    // One cycle `ms` of wall clock after the previous one.
    void cycle_after_ms(int64_t ms) {
        tvt_clock_advance_ms(ms);
        cycle();
    }

  private:
    bool started_ = false;
};
