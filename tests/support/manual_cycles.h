// Cycles a room test delivers itself, on the module built with the platform test double
// (tavorin_plc_double): its tick thread runs a cycle only
// when the test fires one, so the test waits on samples and ticks, never on the clock, and
// a loaded machine only makes it slower.
//
// Install before startPLC (the constructor does), and let the object go only after stopPLC.
// A change of the debug session's traced set holds its debug section until the next cycle
// has begun: run such a change inside while_cycling().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "host/debug/sample_hub.h"
#include "host/module/module.h"

namespace test_kit {

class ManualCycles {
  public:
    explicit ManualCycles(const tavorin::Module& module)
        : module_(module),
          install_(reinterpret_cast<void (*)()>(module.optional_export("tavorin_double_install"))),
          uninstall_(
              reinterpret_cast<void (*)()>(module.optional_export("tavorin_double_uninstall"))),
          cycle_(reinterpret_cast<bool (*)()>(module.optional_export("tavorin_double_cycle"))) {
        if (ok()) install_();
    }
    ~ManualCycles() {
        if (ok()) uninstall_();
    }
    ManualCycles(const ManualCycles&) = delete;
    ManualCycles& operator=(const ManualCycles&) = delete;

    // Whether the module is the test double's build.
    bool ok() const { return install_ && uninstall_ && cycle_; }

    // One cycle, run to its end; false when the PLC runs no armed timer.
    bool cycle() { return cycle_(); }

    // Runs `change` on this thread while another delivers cycles until it returns.
    // The cycles end with it also when it throws.
    template <typename Change>
    void while_cycling(Change change) {
        struct Cycler {
            explicit Cycler(bool (*cycle)())
                : thread([this, cycle] {
                      while (!done.load()) cycle();
                  }) {}
            ~Cycler() {
                done = true;
                thread.join();
            }
            std::atomic<bool> done{false};
            std::thread thread;
        } cycler(cycle_);
        change();
    }

    // One cycle and its sample, from the hub the debug session publishes to. The reader may
    // still be publishing samples of cycles delivered before, or may have missed this cycle's
    // (it was still decoding an earlier one): then another cycle follows, so that the sample
    // returned is always of a cycle delivered by this call. Null when the PLC stops cycling
    // or no sample comes of a hundred cycles.
    std::shared_ptr<const tavorin::DecodedSample> cycle_and_sample(const tavorin::SampleHub& hub) {
        for (int i = 0; i < 100; ++i) {
            if (!cycle()) return nullptr;
            const uint32_t tick = module_.tick();
            auto sample = hub.latest();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!sample || static_cast<int32_t>(sample->tick - tick) < 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                sample = hub.wait_newer(sample ? sample->seq : 0, left);
            }
            if (sample && static_cast<int32_t>(sample->tick - tick) >= 0) return sample;
        }
        return nullptr;
    }

  private:
    const tavorin::Module& module_;
    void (*install_)();
    void (*uninstall_)();
    bool (*cycle_)();
};

}  // namespace test_kit
