// Tick alignment. The host first calibrates (one or more calibration events, closed by an
// alignment event) to measure the event period Tsync; every later alignment event re-arms the
// timer so that the next tick comes X after the latest cycle's time stamp.
//
// calibration_count:  -1 not calibrated (after load)  -> calibration event starts, to 0
//                     n >= 0 calibrating              -> calibration event counts, to n + 1
//                                                     -> alignment event measures, to -2, aligns
//                     -2 calibrated                   -> calibration event restarts, to 0
//                                                     -> alignment event aligns
// An alignment event while not calibrated is ignored. A calibration whose intervals disagree
// (one differs from the mean of those before it by more than a quarter) starts again from the
// event that broke it, rather than fix a wrong period for good: a source that floods the port
// between the clock's events keeps the module uncalibrated instead of calibrating it to the
// flood. A measurement of Tsync <= 0 (all
// events within one clock millisecond, or the wall clock stepped back) is discarded and leaves
// the module not calibrated (-1), with the previous Tsync, Nticks and FreqCorr unused until a
// new calibration succeeds.
//
// Alignments are made at most once per cycle whatever the ratio of the periods (the
// last_tick rule): every alignment re-arms the timer, and events faster than the cycle would
// otherwise keep pushing the next tick away and stop the PLC's cycle.
//
// All of this state belongs to the host thread that makes the calls, one at a time; the
// module's other threads never touch it.
#include "runtime/align_tick.h"

#include <climits>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"

namespace {

int32_t calibration_count = -1;
IEC_TIME cal_begin;
IEC_TIME cal_last;  // the latest event of the calibration under way
int64_t Tsync;
int32_t Nticks;
int64_t FreqCorr;
uint32_t last_tick;

int64_t ns_between(IEC_TIME later, IEC_TIME earlier) {
    return (int64_t{later.tv_sec} - earlier.tv_sec) * 1000000000 +
           (int64_t{later.tv_nsec} - earlier.tv_nsec);
}

// From the tick thread's start until its wait on the closed timer fails. Before startPLC, after
// a start that made no thread, and after stopPLC, there is no timer to re-arm: events are
// ignored and the calibration is left as it stands.
bool plc_running(void) {
    return plc_handle(PLC_thread) != nullptr && plc_shutdown() == 0;
}

IEC_TIME clock_now(void) {
    IEC_TIME now;
    PLC_GetTime(&now);
    return now;
}

void begin_calibration(IEC_TIME now) {
    cal_begin = now;
    cal_last = now;
    calibration_count = 0;
}

// An event of the calibration under way, at `now`: false when its interval differs from the
// mean of the calibration's intervals so far by more than a quarter of that mean (there is no
// mean before the second interval).
bool interval_agrees(IEC_TIME now) {
    if (calibration_count < 1) return true;
    const int64_t mean = ns_between(cal_last, cal_begin) / calibration_count;
    const int64_t interval = ns_between(now, cal_last);
    const int64_t deviation = interval > mean ? interval - mean : mean - interval;
    return deviation <= mean / 4;
}

// Ends a calibration at `now`: true when the measurement is usable.
bool measure(uint64_t T, IEC_TIME now) {
    int64_t tsync = ns_between(now, cal_begin) / (int64_t{calibration_count} + 1);
    if (tsync <= 0) {
        calibration_count = -1;
        return false;
    }
    Tsync = tsync;
    uint64_t periods = static_cast<uint64_t>(Tsync) / T;
    Nticks = static_cast<int32_t>(static_cast<uint32_t>(periods));
    if (Nticks > 0)
        FreqCorr = static_cast<int64_t>(static_cast<uint64_t>(Tsync) % T);
    else  // T + FreqCorr: the smallest whole multiple of Tsync above T
        FreqCorr =
            static_cast<int64_t>(static_cast<uint64_t>(Tsync) - T % static_cast<uint64_t>(Tsync));
    calibration_count = -2;
    return true;
}

// The timer's next expiry X after the latest cycle's time stamp, i.e. X - phase from now. An X
// of 0 or below (the wall clock stepped back, or a target above 100 %) would stall the PLC.
void arm(int64_t X, int64_t phase, uint64_t period) {
    if (X <= 0) return;
    PLC_SetTimer(X - phase, period);
}

}  // namespace

void align_tick(int32_t target_percent) {
    if (!plc_running()) return;
    if (target_percent < 0) {
        const IEC_TIME now = clock_now();
        if (calibration_count < 0 || !interval_agrees(now)) {
            begin_calibration(now);
        } else if (calibration_count < INT32_MAX) {  // saturates rather than overflow
            ++calibration_count;
            cal_last = now;
        }
        return;
    }
    if (calibration_count == -1) return;
    const uint64_t T = common_ticktime__;
    if (calibration_count >= 0) {
        const IEC_TIME now = clock_now();
        if (!interval_agrees(now)) {
            begin_calibration(now);
            return;
        }
        if (!measure(T, now)) return;
    }

    // How long after the latest cycle's time stamp the event came; beyond about 2.1 s it says
    // nothing about the tick's phase and the event is not used (the calibration stays).
    int64_t phase = ns_between(clock_now(), plc_current_time());
    if (phase > INT32_MAX || phase < -INT32_MAX) return;

    // At most one alignment per cycle.
    const uint32_t tick = plc_tick();
    if (tick <= last_tick) return;
    last_tick = tick;

    // A target offset beyond 64 bits (a huge target_percent) is as meaningless as an X <= 0.
    const int64_t t = static_cast<int64_t>(T);
    int64_t product;
    if (Nticks > 0) {
        int64_t P = t + FreqCorr / Nticks;
        if (__builtin_mul_overflow(int64_t{target_percent}, P, &product)) return;
        int64_t X = t + (phase - product / 100 + FreqCorr) / Nticks;
        arm(X, phase, static_cast<uint64_t>(Nticks == 1 ? P : X));
        return;
    }
    if (__builtin_mul_overflow(int64_t{target_percent}, Tsync, &product)) return;
    int64_t X = t + FreqCorr + phase - product / 100;
    arm(X, phase, static_cast<uint64_t>(X));
}

int64_t align_tick_period(void) {
    return calibration_count == -2 ? Tsync : 0;
}
