// TIME sum, difference and normalisation with their strict bounds.
#include "cells/iec_time.h"

#include <gtest/gtest.h>

namespace {

struct TimeCase {
    char op;  // '+', '-' or 'n' (normalise a alone)
    IEC_TIME a, b;
    IEC_TIME expected;
};

TEST(IecTime, SumDifferenceAndNormalisationFollowTheirStrictBounds) {
    const TimeCase cases[] = {
        {'+', {5, 999000000}, {0, 50000000}, {6, 49000000}},
        {'-', {6, 49000000}, {5, 999000000}, {0, 50000000}},
        {'+', {0, 500000000}, {0, 500000000}, {0, 1000000000}},    // not carried
        {'+', {0, 600000000}, {0, 500000000}, {1, 100000000}},     // carried
        {'-', {0, -500000000}, {0, 500000000}, {0, -1000000000}},  // not borrowed
        {'-', {0, -600000000}, {0, 500000000}, {-1, -100000000}},  // borrowed
        {'-', {0, 40000000}, {0, 50000000}, {0, -10000000}},       // no seconds: sign free
        {'-', {10, 990000000}, {11, 10000000}, {0, -20000000}},
        {'-', {11, 10000000}, {10, 990000000}, {0, 20000000}},
        {'+', {-1, -500000000}, {0, 700000000}, {0, -800000000}},  // negative seconds, ns > 0
        {'+', {1, 0}, {0, -1}, {0, 999999999}},                    // positive seconds, ns < 0
        {'-', {3, 0}, {0, 0}, {3, 0}},
        {'n', {2, -1000000000}, {}, {1, 0}},
        {'n', {0, 1000000000}, {}, {0, 1000000000}},
        {'n', {0, -1000000000}, {}, {0, -1000000000}},
        {'n', {0, 1000000001}, {}, {1, 1}},
        {'n', {0, -1000000001}, {}, {-1, -1}},
        {'n', {-2, 1000000000}, {}, {-1, 0}},
    };
    for (const TimeCase& c : cases) {
        IEC_TIME got = c.op == '+'   ? iec_time_add(c.a, c.b)
                       : c.op == '-' ? iec_time_sub(c.a, c.b)
                                     : iec_time_normalise(c.a);
        EXPECT_EQ(got.tv_sec, c.expected.tv_sec)
            << c.a.tv_sec << "," << c.a.tv_nsec << c.op << c.b.tv_sec << "," << c.b.tv_nsec;
        EXPECT_EQ(got.tv_nsec, c.expected.tv_nsec)
            << c.a.tv_sec << "," << c.a.tv_nsec << c.op << c.b.tv_sec << "," << c.b.tv_nsec;
    }
}

TEST(IecTime, ExtremeForcedFieldsDoNotOverflowTheSum) {
    // A forced TIME can hold any pair of fields; the sum must stay defined behaviour.
    IEC_TIME big{INT32_MAX, 2000000000};
    IEC_TIME got = iec_time_add(big, big);
    EXPECT_EQ(got.tv_sec, static_cast<int32_t>(int64_t{INT32_MAX} * 2 + 1));
    EXPECT_EQ(got.tv_nsec, static_cast<int32_t>(int64_t{4000000000} - 1000000000));
}

}  // namespace
