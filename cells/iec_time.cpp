#include "cells/iec_time.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;

// Works on 64-bit intermediates: a forced TIME can hold any pair of 32-bit fields, and their
// sum must not overflow. The result keeps the low 32 bits of each field.
IEC_TIME normalise(int64_t sec, int64_t nsec) {
    if (nsec < -kNsPerSec || (sec > 0 && nsec < 0)) {
        sec -= 1;
        nsec += kNsPerSec;
    }
    if (nsec > kNsPerSec || (sec < 0 && nsec > 0)) {
        sec += 1;
        nsec -= kNsPerSec;
    }
    return IEC_TIME{static_cast<int32_t>(sec), static_cast<int32_t>(nsec)};
}

}  // namespace

IEC_TIME iec_time_normalise(IEC_TIME t) {
    return normalise(t.tv_sec, t.tv_nsec);
}

IEC_TIME iec_time_add(IEC_TIME a, IEC_TIME b) {
    return normalise(int64_t{a.tv_sec} + b.tv_sec, int64_t{a.tv_nsec} + b.tv_nsec);
}

IEC_TIME iec_time_sub(IEC_TIME a, IEC_TIME b) {
    return normalise(int64_t{a.tv_sec} - b.tv_sec, int64_t{a.tv_nsec} - b.tv_nsec);
}
