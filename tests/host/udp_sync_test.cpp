// Tick alignment to UDP datagrams against the real module on the real timer.
#include "host/sync/udp_sync.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "host/errors.h"
#include "tests/integration/frame_library.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends real datagrams over loopback and watches through the sync's counters how the running tick
// responds. A Ticker sends from its own thread, the fixture ties the sync to the library's
// align_tick, and the tests wait on stats() with this polling helper. The order matters: the sync
// binds its socket when constructed, then the PLC starts, then the sync begins to listen. Teardown
// stops the sync before the PLC, so that no alignment reaches a stopped timer.
bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout) {
    auto until = Clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even if the
    // time has run out.
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sends an empty datagram every `period` from `from` to `to` until destroyed.
class Ticker {
  public:
    // The given address becomes the source that the receiver sees. The port stays zero, which lets
    // the system choose one. If the bind fails no thread is started, so callers check bound()
    // first.
    Ticker(const char* from, const tavorin::UdpAddress& to, std::chrono::milliseconds period) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (!bound_) return;
        // The target is captured by copy because the thread outlives the constructor's arguments.
        thread_ = std::thread([this, to, period] {
            auto next = Clock::now();
            while (!stop_) {
                // Sleeping until a fixed point, not for a duration, keeps the time spent sending
                // from adding up to a slower rate.
                std::this_thread::sleep_until(next);
                if (sendto(fd_, "", 0, 0, to.get(), to.length) == 0) ++sent_;
                next += period;
            }
        });
    }
    ~Ticker() {
        stop_ = true;
        // The thread must have ended before the descriptor is closed, or it could send on a number
        // that is no longer its own. The wait lasts about one period at most.
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    uint64_t sent() const { return sent_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

class UdpSyncTest : public FrameLibraryTest {
  protected:
    void SetUp() override {
        FrameLibraryTest::SetUp();
        // A failed assertion in the base class only returns from its own SetUp, so without this
        // check the lookup would go on with an unusable handle.
        if (HasFatalFailure()) return;
        align_tick = reinterpret_cast<void (*)(int32_t)>(dlsym(lib.handle, "align_tick"));
        ASSERT_NE(align_tick, nullptr);
    }
    void TearDown() override {
        if (sync) sync->stop();
        if (running) lib.stopPLC();
        sync.reset();
        FrameLibraryTest::TearDown();
    }
    // The assertion inside only leaves this function, which is why tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start(tavorin::SyncOptions options) {
        sync.emplace(options, align_tick);
        ASSERT_EQ(lib.startPLC(0, 0), 0);
        running = true;
        sync->start();
    }

    void (*align_tick)(int32_t) = nullptr;
    std::optional<tavorin::UdpSync> sync;
    bool running = false;
};

TEST_F(UdpSyncTest, DatagramsThirtyMillisecondsApartBringTheTickNearThirtyThreePerSecond) {
    tavorin::SyncOptions options;
    // Port 0 lets the system choose a free port; address() then tells the real one.
    options.udp = "127.0.0.1:0";
    // Twenty periods measured, so that one late datagram moves the measured period by a
    // twentieth of its delay.
    options.calibrate = 20;
    ASSERT_NO_FATAL_FAILURE(start(options));
    Ticker ticker("127.0.0.1", sync->address(), std::chrono::milliseconds(30));
    ASSERT_TRUE(ticker.bound());

    auto alignments = [&] { return sync->stats().alignment; };
    // The first ten alignments let the tick settle before the measurement. The next hundred take
    // about 3 s at 30 ms each.
    ASSERT_TRUE(eventually([&] { return alignments() >= 10; }, std::chrono::seconds(30)));
    uint32_t first = tick();
    auto begin = Clock::now();
    ASSERT_TRUE(eventually([&] { return alignments() >= 110; }, std::chrono::seconds(60)));
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    double rate = (tick() - first) / seconds;
    RecordProperty("ticks_per_second", std::to_string(rate));
    // One tick per datagram is 33.3 per second; the unaligned tick gives 50.
    EXPECT_GT(rate, 25.0);
    EXPECT_LT(rate, 42.0);
    EXPECT_EQ(sync->stats().calibration, 20u);
    EXPECT_EQ(sync->stats().dropped, 0u);
}

TEST_F(UdpSyncTest, DatagramsFromOutsideTheAllowListAreDroppedAndCounted) {
    tavorin::SyncOptions options;
    options.udp = "127.0.0.1:0";
    options.allow = {"127.0.0.1"};
    ASSERT_NO_FATAL_FAILURE(start(options));
    Ticker stranger("127.0.0.2", sync->address(), std::chrono::milliseconds(5));
    ASSERT_TRUE(stranger.bound());

    ASSERT_TRUE(eventually([&] { return sync->stats().dropped >= 50; }, std::chrono::seconds(30)));
    EXPECT_EQ(sync->stats().calibration, 0u);  // align_tick never called
    EXPECT_EQ(sync->stats().alignment, 0u);
}

TEST_F(UdpSyncTest, APortInUseIsRefusedBeforeTheStartNamingTheAddress) {
    tavorin::SyncOptions first;
    first.udp = "127.0.0.1:0";
    // Holds its port to the end of the test. Neither object is started, so the refusal has to come
    // from the constructor.
    tavorin::UdpSync holder(first, align_tick);
    tavorin::SyncOptions second;
    second.udp = holder.address().to_string();
    try {
        tavorin::UdpSync clash(second, align_tick);
        ADD_FAILURE() << "bound a port in use";
    } catch (const tavorin::RuntimeFailure& e) {
        EXPECT_STREQ(
            e.what(),
            ("--sync-udp " + second.udp + ": cannot bind: Address already in use").c_str());
    }
}

}  // namespace
