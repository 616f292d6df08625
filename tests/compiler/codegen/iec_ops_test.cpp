// The operator semantics generated code relies on (cells/iec_ops.h), at the edges where C++
// itself would be undefined or differ: run under UBSan in the sanitizer build.
#include "cells/iec_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Holds what LogMessage below records, one string per call. The tests share it and nothing empties
// it between them, so a test that counts entries has to clear it first.
std::vector<std::string> g_log;

}  // namespace

// The module's log, replaced for this test binary.
int LogMessage(uint8_t level, const char* buf, uint32_t size) {
    // The level goes in front of the text, so a level 1 entry reads "1 plant.st:12: ...". The
    // string is built from buf and size, so buf needs no terminating zero.
    g_log.push_back(std::to_string(level) + " " + std::string(buf, size));
    return 1;
}

namespace {

std::string str(const IEC_STRING& s) {
    return std::string(s.body, s.len);
}
IEC_STRING lit(const char* s) {
    return iec_str_from_cstr(s);
}

// The expected values are the exact results modulo 2 to the type's width. 65535 * 65535 is
// 0xFFFE0001, whose low 16 bits are 1; plain C++ would promote both factors to int and overflow
// there. The negation and absolute value of a type's minimum give the minimum again, since its
// positive counterpart does not fit.
TEST(IecOps, IntegersWrapInEveryType) {
    EXPECT_EQ(iec_add<int8_t>(127, 1), -128);
    EXPECT_EQ(iec_sub<int16_t>(-32768, 1), 32767);
    EXPECT_EQ(iec_mul<int32_t>(65536, 65536), 0);
    EXPECT_EQ(iec_mul<uint16_t>(65535, 65535), 1);
    EXPECT_EQ(iec_mul<int64_t>(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(iec_neg<int64_t>(INT64_MIN), INT64_MIN);
    EXPECT_EQ(iec_neg<uint8_t>(1), 255);
    EXPECT_EQ(iec_abs<int8_t>(-128), -128);
    EXPECT_EQ(iec_abs<int32_t>(-5), 5);
}

TEST(IecOps, DivisionIsDefinedForEveryOperand) {
    g_log.clear();
    // The last number is the length of the text, 29 characters here, and has to be changed
    // together with it.
    IecFaultSite site{0, "plant.st:12: division by zero", 29};
    // Division truncates toward zero, and the remainder takes the sign of the dividend: -7 is 2 *
    // -3 - 1, and 7 is -2 * -3 + 1.
    EXPECT_EQ(iec_div<int32_t>(-7, 2, site), -3);
    EXPECT_EQ(iec_mod<int32_t>(-7, 2, site), -1);
    EXPECT_EQ(iec_mod<int32_t>(7, -2, site), 1);
    // -128 / -1 is 128, which wraps back to -128. The empty log checked below shows that this
    // overflow is not reported as a fault.
    EXPECT_EQ(iec_div<int8_t>(-128, -1, site), -128);
    EXPECT_EQ(iec_mod<int64_t>(INT64_MIN, -1, site), 0);
    EXPECT_TRUE(g_log.empty());
    // A zero divisor yields 0 for both quotient and remainder. Both calls use the same site, which
    // is why two faults leave a single entry.
    EXPECT_EQ(iec_div<uint32_t>(5, 0, site), 0u);
    EXPECT_EQ(iec_mod<int16_t>(5, 0, site), 0);
    ASSERT_EQ(g_log.size(), 1u);  // once per place and run
    EXPECT_EQ(g_log[0], "1 plant.st:12: division by zero");
    // After the reset the same site reports again, so the next zero divisor adds the second entry.
    iec_fault_reset(&site, 1);
    iec_div<int16_t>(1, 0, site);
    EXPECT_EQ(g_log.size(), 2u);
}

TEST(IecOps, ShiftsAndRotations) {
    // A shift count equal to or above the width gives 0, and so does a negative one; C++ leaves
    // both undefined for its own operators.
    EXPECT_EQ(iec_shl<uint8_t>(1, 7), 128);
    EXPECT_EQ(iec_shl<uint8_t>(1, 8), 0);
    EXPECT_EQ(iec_shl<uint64_t>(1, 64), 0u);
    EXPECT_EQ(iec_shl<uint32_t>(1, -1), 0u);
    EXPECT_EQ(iec_shr<uint16_t>(0x8000, 15), 1);
    EXPECT_EQ(iec_shr<uint16_t>(0x8000, 200), 0);
    // Rotation counts are taken modulo the width: 9 on 8 bits acts as 1, 130 on 64 bits as 2, and
    // -1 on 16 bits as 15 to the left, which moves bit 0 to bit 15.
    EXPECT_EQ(iec_rol<uint8_t>(0x81, 1), 0x03);
    EXPECT_EQ(iec_rol<uint8_t>(0x81, 9), 0x03);
    EXPECT_EQ(iec_ror<uint8_t>(0x81, 1), 0xC0);
    EXPECT_EQ(iec_ror<uint32_t>(1, 32), 1u);
    EXPECT_EQ(iec_rol<uint16_t>(1, -1), 0x8000);
    EXPECT_EQ(iec_rol<uint64_t>(1, uint64_t{130}), 4u);
}

TEST(IecOps, RealToIntegerRoundsToEvenAndSaturates) {
    struct Case {
        double in;
        int64_t dint, lint;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each input is checked against both widths. 9.2233720368547758e18 is 2 to the 63rd, one past
    // INT64_MAX, so it must saturate; its negative is exactly INT64_MIN and is in range.
    for (const Case& c : std::vector<Case>{{2.5, 2, 2},
                                           {3.5, 4, 4},
                                           {-2.5, -2, -2},
                                           {-0.5, 0, 0},
                                           {1e20, INT32_MAX, INT64_MAX},
                                           {-1e20, INT32_MIN, INT64_MIN},
                                           {inf, INT32_MAX, INT64_MAX},
                                           {-inf, INT32_MIN, INT64_MIN},
                                           {nan, 0, 0},
                                           {9.2233720368547758e18, INT32_MAX, INT64_MAX},
                                           {-9.2233720368547758e18, INT32_MIN, INT64_MIN}}) {
        EXPECT_EQ(iec_real_to_int<int32_t>(c.in), c.dint) << c.in;
        EXPECT_EQ(iec_real_to_int<int64_t>(c.in), c.lint) << c.in;
    }
    // 255.5 rounds to 256 first and only then saturates to 255.
    EXPECT_EQ(iec_real_to_int<uint8_t>(255.5), 255);
    EXPECT_EQ(iec_real_to_int<uint8_t>(-1.0), 0);
    EXPECT_EQ(iec_real_to_int<uint64_t>(1.8446744073709552e19), UINT64_MAX);
    // Truncation drops the fraction instead of rounding, so -2.7 gives -2, yet it saturates in the
    // same way.
    EXPECT_EQ(iec_trunc<int16_t>(-2.7), -2);
    EXPECT_EQ(iec_trunc<int16_t>(1e9), 32767);
    EXPECT_EQ(iec_lreal_to_real(1e300), std::numeric_limits<float>::infinity());
    // Conversions between integer types wrap instead of saturating: 300 - 256 is 44.
    EXPECT_EQ(iec_int_to_int<int8_t>(int16_t{300}), 44);
    EXPECT_EQ(iec_int_to_int<uint16_t>(int8_t{-1}), 65535);
}

TEST(IecOps, TimeArithmeticNormalisesAndOrders) {
    // The nanoseconds add up to 1049000000, so one second is carried and 49000000 remain. The
    // subtraction below is the reverse and borrows that second.
    const IEC_TIME a = iec_time_plus({5, 999000000}, {0, 50000000});
    EXPECT_EQ(a.tv_sec, 6);
    EXPECT_EQ(a.tv_nsec, 49000000);
    const IEC_TIME b = iec_time_minus({6, 49000000}, {5, 999000000});
    EXPECT_EQ(b.tv_sec, 0);
    EXPECT_EQ(b.tv_nsec, 50000000);
    const IEC_TIME c = iec_time_plus({0, 500000000}, {0, 500000000});
    EXPECT_EQ(c.tv_sec, 0);
    EXPECT_EQ(c.tv_nsec, 1000000000);  // not carried
    // A negative time has both fields negative or zero: minus 1.5 s is -1 s and -500000000 ns, not
    // -2 s and +500000000 ns.
    const IEC_TIME d = iec_time_minus({0, 0}, {1, 500000000});
    EXPECT_EQ(d.tv_sec, -1);
    EXPECT_EQ(d.tv_nsec, -500000000);
    EXPECT_TRUE(iec_time_le2({5, 999000000}, {6, 0}));
    EXPECT_FALSE(iec_time_le2({6, 0}, {5, 999000000}));
    EXPECT_TRUE(iec_time_lt({-1, 0}, {0, 0}));
    EXPECT_EQ(iec_time_to_ms(iec_time_mul_int(IEC_TIME{0, 250000000}, 4)), 1000);
    IecFaultSite site{0, "x", 1};
    // Dividing a time by zero gives a zero time, as with the integers.
    EXPECT_EQ(iec_time_ns(iec_time_div_int(IEC_TIME{1, 0}, 0, site)), 0);
    EXPECT_EQ(iec_time_ns(iec_int_to_time(int32_t{-1500})), -1500000000);
    // The extremes of the seconds wrap rather than overflow.
    const IEC_TIME e = iec_time_plus({INT32_MAX, 0}, {1, 0});
    EXPECT_EQ(e.tv_sec, INT32_MIN);
    // The time of day is what is left after whole days: 90000 s less 86400 s is 3600 s, and the 5
    // ns stay.
    EXPECT_EQ(iec_time_ns(iec_dt_to_tod({86400 + 3600, 5})), 3600000000005);
}

TEST(IecOps, StringFunctionsClampTheirArguments) {
    const IEC_STRING s = lit("Hello");
    EXPECT_EQ(str(iec_str_LEFT(s, 2)), "He");
    EXPECT_EQ(str(iec_str_LEFT(s, 99)), "Hello");
    EXPECT_EQ(str(iec_str_LEFT(s, -3)), "");
    EXPECT_EQ(str(iec_str_RIGHT(s, 3)), "llo");
    // The length comes before the position, and positions start at 1: three characters from the
    // second are "ell". A start beyond the end gives an empty string.
    EXPECT_EQ(str(iec_str_MID(s, 3, 2)), "ell");
    EXPECT_EQ(str(iec_str_MID(s, 3, 9)), "");
    // INSERT puts the text after the given position, so 2 leaves "He" in front.
    EXPECT_EQ(str(iec_str_INSERT(s, lit("XY"), 2)), "HeXYllo");
    EXPECT_EQ(str(iec_str_DELETE(s, 2, 2)), "Hlo");
    EXPECT_EQ(str(iec_str_REPLACE(s, lit("LL"), 2, 3)), "HeLLo");
    // FIND returns a position counted from 1, which leaves 0 free for no match; an empty search
    // text gives 0 too.
    EXPECT_EQ(iec_str_FIND(s, lit("llo")), 3);
    EXPECT_EQ(iec_str_FIND(s, lit("")), 0);
    EXPECT_EQ(str(iec_str_fit(s, 3)), "Hel");
    // CONCAT stops at the storage's 126 characters.
    IEC_STRING big = iec_str_lit(std::string(100, 'a').c_str(), 100);
    EXPECT_EQ(iec_str_concat(big, big).len, 126);
    // A corrupt (forced) length never reads past the body.
    IEC_STRING bad = s;
    bad.len = 200;
    EXPECT_EQ(iec_str_LEN(bad), 126);
    EXPECT_LT(iec_str_cmp(lit("Hello"), lit("Help")), 0);
    EXPECT_EQ(iec_str_cmp(lit("ab"), lit("ab")), 0);
    EXPECT_EQ(str(iec_signed_to_string(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(iec_string_to_signed(lit("-42")), -42);
}

TEST(IecOps, ForLoopsUpToTheTypesMaximumEnd) {
    uint64_t steps = 0;
    // The count is of increments, not of values visited: 10, 7, 4, 1 are four values but 3 steps.
    // Counting values would not work for the full 64-bit range, whose 2 to the 64th values do not
    // fit in uint64_t.
    EXPECT_TRUE(iec_for_steps<int8_t>(0, 127, 1, steps));
    EXPECT_EQ(steps, 127u);
    EXPECT_TRUE(iec_for_steps<uint64_t>(0, UINT64_MAX, 1, steps));
    EXPECT_EQ(steps, UINT64_MAX);
    EXPECT_TRUE(iec_for_steps<int64_t>(INT64_MAX, INT64_MIN, -1, steps));
    EXPECT_EQ(steps, UINT64_MAX);
    EXPECT_TRUE(iec_for_steps<int16_t>(10, 1, -3, steps));
    EXPECT_EQ(steps, 3u);
    // A zero step and a step that leads away from the end value both return false.
    EXPECT_FALSE(iec_for_steps<int16_t>(1, 10, 0, steps));
    EXPECT_FALSE(iec_for_steps<int16_t>(5, 1, 1, steps));
}

TEST(IecOps, IndexOutsideTheBoundsLogsOnce) {
    g_log.clear();
    IecFaultSite site{0, "p.st:3: array index out of bounds", 33};
    EXPECT_TRUE(iec_index_ok(int16_t{1}, 1, 5, site));
    EXPECT_FALSE(iec_index_ok(int16_t{0}, 1, 5, site));
    // Read as a signed number this index would be -1, so the check has to respect the index's own
    // type. It is the second failure at this site and adds no entry.
    EXPECT_FALSE(iec_index_ok(uint64_t{UINT64_MAX}, 0, 5, site));
    EXPECT_EQ(g_log.size(), 1u);
}

}  // namespace
