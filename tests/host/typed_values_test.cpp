// Every elementary type through the service: the text a user types, the text printed, the bytes
// of a force and a sample, and the refusal of a value outside the type; then what a format 2
// description adds (enumerations, subranges, STRING(n), paths with brackets and commas).
// GCC 12 at -O2 takes the other alternatives of a std::variant built from a temporary for
// uninitialised (a false -Wmaybe-uninitialized in libstdc++'s variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"
#include "host/service/trace_output.h"
#include "host/util/iso_time.h"
#include "host/web/event_stream.h"
#include "host/web/json_values.h"
#include "test_variables.h"

namespace tavorin {
namespace {

using ::testing::HasSubstr;

// Runs typed values through their forms (text, in-memory value, raw bytes, JSON, trace line) and
// checks that each form leads back to the same value or is refused. The first suites build a
// variable by hand from a type and feed it rows of a table. The later ones take their variables
// from one catalog, loaded once and shared, so they depend on the names, types and bounds in that
// description. Refusals are BadInput exceptions, and where the wording matters the message is
// matched by substring, so it may carry more text around the expected part.
struct TypeCase {
    IecType type;
    const char* text;     // accepted
    const char* printed;  // its IEC text
    // The encoded form, low byte first. For STRING it holds just the length byte and the used
    // characters, not the whole encoded field.
    std::vector<uint8_t> bytes;
    // A std::string and not a pointer, because the STRING row builds its text at run time and a
    // pointer into that temporary would dangle.
    std::string refused;  // a text outside the type
    const char* message;  // what the refusal says
};

class EveryType : public ::testing::TestWithParam<TypeCase> {};

// One pass for each row: text to value, value to text and back, value to bytes, bytes to value,
// then the refusal. The value parsed first is the reference for every later step, so a parse fault
// can show up in several expectations.
TEST_P(EveryType, ParsesPrintsEncodesDecodesAndRefusesOutsideItsRange) {
    const TypeCase& c = GetParam();
    const Variable v = test::variable(c.type, "X");
    const Value value = parse_value(v, c.text);
    EXPECT_EQ(format_value(v, value), c.printed);
    // The printed text is itself accepted and means the same value.
    EXPECT_EQ(parse_value(v, format_value(v, value)), value);
    const std::vector<uint8_t> bytes = encode_value(v, value);
    // An encoded STRING has a fixed 127 bytes: one for the length and 126 for characters. The size
    // is asserted first, as bytes[0] is read next. For the row's four characters, the first 1 + 4
    // = 5 bytes are compared and the rest is left unchecked.
    if (c.type == IecType::STRING) {
        ASSERT_EQ(bytes.size(), 127u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1 + bytes[0]), c.bytes);
    } else {
        EXPECT_EQ(bytes, c.bytes);
    }
    Value back;
    // The return value is the number of bytes consumed. STRING is given only its 5 used bytes
    // here, so decoding has to go by the length byte and not expect the 127 that encoding
    // produces.
    EXPECT_EQ(decode_value(v, c.bytes, back), c.bytes.size());
    EXPECT_EQ(back, value);
    try {
        parse_value(v, c.refused);
        // FAIL() records the failure and returns from the test without throwing, so the handler
        // below sees only what parse_value throws. An exception other than BadInput escapes and
        // fails the test too.
        FAIL() << c.refused << " was accepted";
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
}

// Most refused texts lie just past a limit, such as 128 for SINT; others have the wrong form, such
// as INT#5 for WORD. Times are two 32-bit numbers, seconds then nanoseconds: T#1.5s is 1 and
// 500000000, which is 0x1DCD6500. DT#2024-03-01-12:30:15.5 has 1709251200 seconds for the day plus
// 45015 for the time, 0x65E1CA57 together. T#25000d would be 2160000000 seconds, above the signed
// 32-bit limit of 2147483647. In the STRING row $' stands for a quote and $$ for a dollar sign, so
// the text holds four characters.
INSTANTIATE_TEST_SUITE_P(
    Types, EveryType,
    ::testing::Values(
        TypeCase{IecType::BOOL, "BOOL#1", "TRUE", {1}, "2", "X is BOOL: TRUE, FALSE, 1 or 0"},
        TypeCase{IecType::SINT, "-128", "-128", {0x80}, "128", "X is SINT: -128..127"},
        TypeCase{IecType::INT, "INT#-5", "-5", {0xFB, 0xFF}, "32768", "X is INT: -32768..32767"},
        TypeCase{IecType::DINT,
                 "16#7FFF_FFFF",
                 "2147483647",
                 {0xFF, 0xFF, 0xFF, 0x7F},
                 "-2147483649",
                 "X is DINT: -2147483648..2147483647"},
        TypeCase{IecType::LINT,
                 "-9223372036854775808",
                 "-9223372036854775808",
                 {0, 0, 0, 0, 0, 0, 0, 0x80},
                 "9223372036854775808",
                 "X is LINT: -9223372036854775808..9223372036854775807"},
        TypeCase{IecType::USINT, "255", "255", {0xFF}, "256", "X is USINT: 0..255"},
        TypeCase{IecType::UINT, "1_000", "1000", {0xE8, 0x03}, "-1", "X is UINT: 0..65535"},
        TypeCase{IecType::UDINT,
                 "4294967295",
                 "4294967295",
                 {0xFF, 0xFF, 0xFF, 0xFF},
                 "4294967296",
                 "X is UDINT: 0..4294967295"},
        TypeCase{IecType::ULINT, "18446744073709551615", "18446744073709551615",
                 std::vector<uint8_t>(8, 0xFF), "18446744073709551616",
                 "X is ULINT: 0..18446744073709551615"},
        TypeCase{IecType::BYTE, "16#A5", "165", {0xA5}, "16#100", "X is BYTE: 0..255"},
        TypeCase{IecType::WORD, "WORD#16#FFFF", "65535", {0xFF, 0xFF}, "INT#5", "X is WORD"},
        TypeCase{IecType::DWORD, "8#17", "15", {0x0F, 0, 0, 0}, "1.5", "X is DWORD"},
        TypeCase{IecType::LWORD, "16#FFFF_FFFF_FFFF_FFFF", "18446744073709551615",
                 std::vector<uint8_t>(8, 0xFF), "-1", "X is LWORD"},
        TypeCase{IecType::TIME,
                 "T#1.5s",
                 "T#1s500ms",
                 {1, 0, 0, 0, 0x00, 0x65, 0xCD, 0x1D},
                 "T#25000d",
                 "X is TIME: a duration"},
        TypeCase{IecType::REAL,
                 "1.5",
                 "1.5",
                 {0x00, 0x00, 0xC0, 0x3F},
                 "1.0E39",
                 "X is REAL: a finite number"},
        TypeCase{IecType::LREAL,
                 "-2.0E-3",
                 "-0.002",
                 {0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x60, 0xBF},
                 "1e309",
                 "X is LREAL: a finite number"},
        TypeCase{IecType::DATE,
                 "DATE#2024-03-01",
                 "D#2024-03-01",
                 {0x80, 0x1A, 0xE1, 0x65, 0, 0, 0, 0},
                 "D#2040-01-01",
                 "X is DATE: a date"},
        TypeCase{IecType::TOD,
                 "TIME_OF_DAY#12:30:15.25",
                 "TOD#12:30:15.25",
                 {0xD7, 0xAF, 0x00, 0x00, 0x80, 0xB2, 0xE6, 0x0E},
                 "T#1s",
                 "X is TOD"},
        TypeCase{IecType::DT,
                 "DT#2024-03-01-12:30:15.5",
                 "DT#2024-03-01-12:30:15.5",
                 {0x57, 0xCA, 0xE1, 0x65, 0x00, 0x65, 0xCD, 0x1D},
                 "D#2024-03-01",
                 "X is DT"},
        TypeCase{IecType::STRING,
                 "'a$'b$$'",
                 "'a$'b$$'",
                 {4, 'a', '\'', 'b', '$'},
                 "'" + std::string(127, 'x') + "'",
                 "X is STRING: a quoted text of at most 126"}));

struct RealText {
    IecType type;
    // A double for both types; a REAL row need not hold a value that a float can represent.
    double value;
    const char* printed;
};

class RealPrinting : public ::testing::TestWithParam<RealText> {};

// Formats the number, then parses and formats it again. The two texts are compared, not the two
// numbers, because a REAL keeps the float nearest to 0.1, which is not equal to the double 0.1 in
// the row.
TEST_P(RealPrinting, IsTheShortestIecTextThatReadsBackTheSame) {
    const Variable v = test::variable(GetParam().type, "X");
    const std::string text = format_value(v, Value{GetParam().value});
    EXPECT_EQ(text, GetParam().printed);
    // A value that is not finite is shown but cannot be forced.
    if (std::isfinite(GetParam().value)) {
        EXPECT_EQ(format_value(v, parse_value(v, text)), text);
    }
}

// The rows pin the style: a digit follows the point even for whole numbers (100.0, 1.0E20), and
// very large or small magnitudes use an exponent with a capital E. The fifth row is the largest
// float, for which eight digits are enough to read the same float back.
INSTANTIATE_TEST_SUITE_P(
    Reals, RealPrinting,
    ::testing::Values(RealText{IecType::REAL, 0.0, "0.0"}, RealText{IecType::REAL, 100.0, "100.0"},
                      RealText{IecType::REAL, 0.1, "0.1"},  // a float's 0.1, not a double's
                      RealText{IecType::REAL, -2.5e-7, "-2.5E-7"},
                      RealText{IecType::REAL, 3.4028234663852886e38, "3.4028235E38"},
                      RealText{IecType::LREAL, 0.1, "0.1"},
                      RealText{IecType::LREAL, 1e20, "1.0E20"},
                      RealText{IecType::LREAL, 123456.789, "123456.789"},
                      RealText{IecType::LREAL, std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      RealText{IecType::LREAL, -std::numeric_limits<double>::infinity(), "-Inf"}));

TEST(RealValues, AREALHoldsAFloatsValueAndRefusesWhatIsNotFinite) {
    const Variable real = test::variable(IecType::REAL, "R");
    // The value is rounded to a float and widened again, so 0.1 becomes about 0.10000000149. The
    // exact comparison is right here, since both sides are the same float widened.
    EXPECT_EQ(std::get<double>(check_value(real, Value{0.1})), static_cast<double>(0.1f));
    EXPECT_EQ(format_value(real, parse_value(real, "7")), "7.0");  // an integer literal too
    EXPECT_EQ(format_value(real, parse_value(real, "REAL#-1")), "-1.0");
    EXPECT_THROW(check_value(real, Value{std::numeric_limits<double>::infinity()}), BadInput);
    // Up to half a unit above the largest float a value rounds to it; beyond, it is too large.
    EXPECT_EQ(format_value(real, parse_value(real, "-3.40282356E38")), "-3.4028235E38");
    // The limit is about 3.40282357E38, half a unit above the largest float, 3.40282347E38. The
    // magnitude 3.40282356E38 lies under it and rounds down; 3.4028236E38 lies over it and would
    // round to infinity.
    EXPECT_THROW(parse_value(real, "3.4028236E38"), BadInput);
    EXPECT_EQ(format_value(real, Value{1e300}), "1.0E300");  // not a float's value: as it is
    EXPECT_THROW(parse_value(real, "LREAL#1.5"), BadInput);  // another type's prefix
    EXPECT_THROW(parse_value(real, "TRUE"), BadInput);
}

// An IecTime is seconds and nanoseconds, counted from 1970-01-01 for DATE and DT and from midnight
// for TOD. Formatting takes an IecTime directly, while check_value applies the limits of the type.
TEST(DateValues, ADateIsAWholeDayAndATimeOfDayLiesWithinOne) {
    const Variable date = test::variable(IecType::DATE, "D");
    const Variable tod = test::variable(IecType::TOD, "T");
    const Variable dt = test::variable(IecType::DT, "S");
    EXPECT_EQ(format_value(date, IecTime{-86'400, 0}), "D#1969-12-31");
    // Before the epoch both parts are negative and add up: -1 s and -0.5 s make -1.5 s, which is
    // 23:59:58.5 on the day before.
    EXPECT_EQ(format_value(dt, IecTime{-1, -500'000'000}), "DT#1969-12-31-23:59:58.5");
    EXPECT_EQ(format_value(tod, IecTime{86'399, 999'999'999}), "TOD#23:59:59.999999999");
    // This second is 2147483647, the largest that signed 32-bit seconds can hold. One second later
    // is refused below.
    EXPECT_EQ(format_value(dt, parse_value(dt, "DATE_AND_TIME#2038-01-19-03:14:07")),
              "DT#2038-01-19-03:14:07");
    // One hour past midnight is not a multiple of 86400 seconds, so it is refused and not cut down
    // to the day.
    EXPECT_THROW(check_value(date, Value{IecTime{3600, 0}}), BadInput);
    // A TOD runs from 0 up to but not including 86400 seconds. The nanosecond before that end was
    // formatted above, and the end itself is refused.
    EXPECT_THROW(check_value(tod, Value{IecTime{86'400, 0}}), BadInput);
    EXPECT_THROW(check_value(tod, Value{IecTime{-1, 0}}), BadInput);
    EXPECT_THROW(parse_value(dt, "DT#2038-01-19-03:14:08"), BadInput);  // past 32-bit seconds
    // A day that the month does not have is refused instead of rolling over to 1 March.
    EXPECT_THROW(parse_value(date, "D#2024-02-30"), BadInput);
}

TEST(UnsignedSixtyFour, TheWholeRangeIsAValue) {
    const Variable v = test::variable(IecType::ULINT, "U");
    // The signed 5 comes back as the unsigned alternative. A std::variant compares equal only when
    // both sides hold the same alternative, so this also checks the conversion and not just the
    // number.
    EXPECT_EQ(check_value(v, Value{int64_t{5}}), Value{uint64_t{5}});
    EXPECT_EQ(check_value(v, Value{UINT64_MAX}), Value{UINT64_MAX});
    // A negative number must be refused before conversion, since -1 cast to 64 unsigned bits would
    // become 18446744073709551615.
    EXPECT_THROW(check_value(v, Value{int64_t{-1}}), BadInput);
    const Variable signed_one = test::variable(IecType::LINT, "L");
    // 2 to the power 63 is 9223372036854775808, one more than the largest LINT.
    EXPECT_THROW(check_value(signed_one, Value{uint64_t{1} << 63}), BadInput);
}

// ---- What a format 2 description adds -------------------------------------------------------

const Catalog& typed_catalog() {
    // Loaded on the first call and kept until the process ends, so the Variable references that
    // tests take from resolve() stay valid. TAVORIN_TEST_DATA has to be a string literal, because
    // it is joined to the file name at compile time.
    static const Catalog c = Catalog::load(TAVORIN_TEST_DATA "/typed_program.json");
    return c;
}

TEST(Format2, ReadsEveryFieldOfTheDescription) {
    const Catalog& c = typed_catalog();
    EXPECT_EQ(c.format(), 2);
    EXPECT_EQ(c.program(), "TYPED");
    const Variable& color = c.resolve("COLOR");
    EXPECT_EQ(color.type, IecType::INT);
    // An enumeration is stored as its base type, INT here, but shown under its declared name. The
    // messages checked further down use that shown name.
    EXPECT_EQ(color.shown_type(), "COLOR");
    ASSERT_EQ(color.enum_values.size(), 3u);
    EXPECT_EQ(color.enum_values[1].name, "GREEN");
    EXPECT_EQ(color.location, "%QW1");
    EXPECT_EQ(color.instance, "PLANT__MAIN");
    // Both ends belong to the range. The outer parentheses are needed because the preprocessor
    // would otherwise split the macro's arguments at the comma inside the template brackets.
    EXPECT_EQ(c.resolve("PERCENT").range, (std::optional<std::pair<int64_t, int64_t>>{{0, 100}}));
    EXPECT_EQ(c.resolve("NOTE").max_length, 20u);
    EXPECT_TRUE(c.resolve("FB1.ET").retain);
    EXPECT_FALSE(c.resolve("RUN").retain);
    std::set<IecType> types;
    for (const Variable& v : c.variables()) types.insert(v.type);
    // Twenty distinct types, as many as EveryType has rows, so the description cannot lose its
    // last variable of a type unnoticed.
    EXPECT_EQ(types.size(), 20u);
}

// Both variables have the same size of 127 bytes, so the shorter limits can only come from the
// type text: STRING(8) in declared_type for the first, STRING(30) in type itself for the second.
TEST(Format2, AStringsLengthComesFromItsDeclaredTypeWhenNotGiven) {
    const Catalog c = Catalog::parse(
        R"json({"format": 2, "variables": [
              {"index": 0, "path": "P.S", "type": "STRING", "type_code": 16, "size": 127,
               "declared_type": "STRING(8)"},
              {"index": 1, "path": "P.T", "type": "STRING(30)", "type_code": 16, "size": 127}]})json",
        "test");
    EXPECT_EQ(c.resolve("S").max_length, 8u);
    EXPECT_EQ(c.resolve("T").max_length, 30u);
    EXPECT_EQ(c.resolve("T").shown_type(), "STRING(30)");
}

// In text a value may be given by name in either case, with or without the type's name as prefix,
// or by number. In memory it stays the plain integer, so GREEN is int64_t 1, and JSON carries the
// name in both directions.
TEST(Format2, EnumerationsGoByValueName) {
    const Variable& color = typed_catalog().resolve("COLOR");
    EXPECT_EQ(parse_value(color, "GREEN"), Value{int64_t{1}});
    EXPECT_EQ(parse_value(color, "color#blue"), Value{int64_t{2}});
    EXPECT_EQ(parse_value(color, "1"), Value{int64_t{1}});  // a value's number, as Modbus has it
    EXPECT_EQ(format_value(color, Value{int64_t{2}}), "BLUE");
    EXPECT_EQ(format_value(color, Value{int64_t{7}}), "7");  // never refused when printing
    EXPECT_EQ(value_to_json(color, Value{int64_t{0}}), "RED");
    EXPECT_EQ(value_from_json(color, nlohmann::json("GREEN")), Value{int64_t{1}});
    // Four ways to miss: an unknown name, a number after the last value 2, a malformed number, and
    // a known name under another type's prefix. Each gives the same message with the list of
    // names.
    for (const char* bad : {"PURPLE", "3", "INT#1x", "OTHER#GREEN"}) {
        try {
            parse_value(color, bad);
            FAIL() << bad << " was accepted";
        } catch (const BadInput& e) {
            EXPECT_THAT(e.what(), HasSubstr("COLOR is COLOR: RED, GREEN or BLUE")) << bad;
        }
    }
}

// The limits from the description are tighter than those of the base type and apply to parsed text
// and to values checked directly.
TEST(Format2, SubrangesAndStringLengthsBoundTheValue) {
    const Variable& percent = typed_catalog().resolve("PERCENT");
    EXPECT_EQ(parse_value(percent, "100"), Value{int64_t{100}});
    EXPECT_THROW(check_value(percent, Value{int64_t{101}}), BadInput);
    try {
        parse_value(percent, "-1");
        FAIL();
    } catch (const BadInput& e) {
        // The first PERCENT is the variable's name, the second its declared type, which happens to
        // be spelled the same.
        EXPECT_THAT(e.what(), HasSubstr("PERCENT is PERCENT: 0..100"));
    }
    const Variable& note = typed_catalog().resolve("NOTE");
    // Exactly at the limit: the 20 bytes are counted without the enclosing quotes. One more is
    // refused below.
    EXPECT_NO_THROW(parse_value(note, "'" + std::string(20, 'n') + "'"));
    try {
        parse_value(note, "'" + std::string(21, 'n') + "'");
        FAIL();
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), HasSubstr("NOTE is STRING(20): a quoted text of at most 20 bytes"));
    }
}

TEST(Format2, JsonCarriesNumbersAsNumbersAndTimesAsIecText) {
    const Catalog& c = typed_catalog();
    EXPECT_EQ(value_to_json(c.resolve("SPEED"), Value{1.5}), 1.5);
    // A REAL goes out as the double of its shortest text, as a client would read it back.
    EXPECT_EQ(value_to_json(c.resolve("SPEED"), Value{static_cast<double>(0.1f)}), 0.1);
    EXPECT_EQ(value_to_json(c.resolve("P.X"), Value{0.1}), 0.1);
    // JSON has no NaN, so null stands in for it.
    EXPECT_TRUE(value_to_json(c.resolve("SPEED"), Value{std::nan("")}).is_null());
    EXPECT_EQ(value_to_json(c.resolve("BIG"), Value{UINT64_MAX}), UINT64_MAX);
    EXPECT_EQ(value_to_json(c.resolve("RUN"), Value{true}), true);
    // The extra parentheses keep the comma between seconds and nanoseconds from ending the macro
    // argument, since the preprocessor does not group by braces.
    EXPECT_EQ(value_to_json(c.resolve("FB1.ET"), (Value{IecTime{1, 500'000'000}})), "T#1s500ms");
    EXPECT_EQ(value_to_json(c.resolve("DAY"), Value{IecTime{86'400, 0}}), "D#1970-01-02");
    EXPECT_EQ(value_to_json(c.resolve("NOTE"), Value{std::string("on")}), "on");
    EXPECT_EQ(value_from_json(c.resolve("SPEED"), nlohmann::json(2.25)), Value{2.25});
    EXPECT_EQ(value_from_json(c.resolve("BIG"), nlohmann::json(UINT64_MAX)), Value{UINT64_MAX});
    // A bare number for a TIME counts milliseconds: 1500 is 1 s and 500000000 ns, the same value
    // that goes out as T#1s500ms.
    const Value ms = value_from_json(c.resolve("FB1.ET"), nlohmann::json(1500));
    EXPECT_EQ(ms, (Value{IecTime{1, 500'000'000}}));
    // The fraction is refused, not rounded or cut to 9.
    EXPECT_THROW(value_from_json(c.resolve("LEVEL"), nlohmann::json(9.5)), BadInput);
}

struct PathName {
    const char* given;
    const char* path;  // null: refused
};

class BracketedPaths : public ::testing::TestWithParam<PathName> {};

// Each row either names the full path that the given text must resolve to, or has a null path and
// must be refused. Case and spaces inside the brackets make no difference, so a[ 3 ] finds A[3].
TEST_P(BracketedPaths, NameArrayElementsAndMembersLikeAnyOtherVariable) {
    if (GetParam().path) {
        EXPECT_EQ(typed_catalog().resolve(GetParam().given).path, GetParam().path);
    } else {
        EXPECT_THROW(typed_catalog().resolve(GetParam().given), BadInput);
    }
}

// A short name has to match whole components from the end of the path. P.X and X both reach
// PLANT.MAIN.P.X, but [3] and 2] are only pieces of a component, and M[1,2] fits two paths.
INSTANTIATE_TEST_SUITE_P(Paths, BracketedPaths,
                         ::testing::Values(PathName{"A[3]", "PLANT.MAIN.A[3]"},
                                           PathName{"a[ 3 ]", "PLANT.MAIN.A[3]"},
                                           PathName{"MAIN.M[1,2]", "PLANT.MAIN.M[1,2]"},
                                           PathName{"main.m[1, 2]", "PLANT.MAIN.M[1,2]"},
                                           PathName{"SECOND.M[1,2]", "PLANT.SECOND.M[1,2]"},
                                           PathName{"P.X", "PLANT.MAIN.P.X"},
                                           PathName{"X", "PLANT.MAIN.P.X"},
                                           PathName{"M[1,2]", nullptr},  // in both instances
                                           PathName{"[3]", nullptr}, PathName{"A[4]", nullptr},
                                           PathName{"2]", nullptr}));

TEST(BracketedPaths, ShortNamesStopAtComponentsAndAnAmbiguousSuffixListsItsPaths) {
    const Catalog& c = typed_catalog();
    // The short name is the shortest ending that is still unique. M[1,2] exists under MAIN and
    // SECOND, so one more component is kept; for P.X the last component X is enough.
    EXPECT_EQ(c.resolve("MAIN.M[1,2]").name, "MAIN.M[1,2]");
    EXPECT_EQ(c.resolve("A[3]").name, "A[3]");
    EXPECT_EQ(c.resolve("P.X").name, "X");
    try {
        c.resolve("M[1,2]");
        FAIL();
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("M[1,2] is ambiguous: PLANT.MAIN.M[1,2], PLANT.SECOND.M[1,2]"));
    }
    // Closes the circle over the whole catalog: the short name given to each variable must lead
    // back to that same variable, so a name that is printed can also be typed.
    for (const Variable& v : c.variables()) EXPECT_EQ(c.resolve(v.name).index, v.index) << v.name;
}

TEST(NameLists, SplitOnlyAtCommasOutsideBrackets) {
    // The comma in M[1,2] is inside brackets and does not split. Spaces around a name are trimmed,
    // and the empty piece between the two commas is dropped.
    EXPECT_EQ(split_names("OUT_A,M[1,2], P.X ,,A[3]"),
              (std::vector<std::string>{"OUT_A", "M[1,2]", "P.X", "A[3]"}));
    EXPECT_EQ(split_names(""), std::vector<std::string>{});
    // Needs a nesting depth and not a flag: after the first closing bracket the text is still
    // inside the outer pair.
    EXPECT_EQ(split_names("M[1,[2,3]],B"), (std::vector<std::string>{"M[1,[2,3]]", "B"}));
    EXPECT_EQ(split_names("A, B"), (std::vector<std::string>{"A", "B"}));
}

TEST(NameLists, AStreamsVariablesSplitOnlyOutsideBrackets) {
    const Catalog& c = typed_catalog();
    // The result does not follow the order of the request: SECOND.M[1,2] is asked for first and
    // comes last. Callers must match values by index and not by position in the request.
    EXPECT_EQ(EventStream::parse_vars(c, "SECOND.M[1,2],A[3],MAIN.M[1, 2]"),
              (std::vector<int>{c.resolve("A[3]").index, c.resolve("MAIN.M[1,2]").index,
                                c.resolve("SECOND.M[1,2]").index}));
    EXPECT_THROW(EventStream::parse_vars(c, "A[3],M[1,2]"), BadInput);  // ambiguous, not "M[1"
}

TEST(LargeCatalog, NamesResolveWithoutComparingEveryPath) {
    // Thousands of block instances with the same members: suffix lookups stay cheap, and an
    // ambiguous one lists the first few candidates only.
    std::vector<Variable> vars;
    for (int i = 0; i < 20000; ++i) {
        // Two variables share each block, EN at even and Q at odd indexes. Index 19999 is
        // therefore FB9999.Q, as 19999 / 2 is 9999.
        const std::string fb = "RES0.INSTANCE0.FB" + std::to_string(i / 2);
        vars.push_back(test::variable(IecType::BOOL, "", fb + (i % 2 ? ".Q" : ".EN"), i));
    }
    const Catalog c(std::move(vars));
    EXPECT_EQ(c.resolve("FB9999.Q").index, 19999);
    EXPECT_EQ(c.at(19999).name, "FB9999.Q");
    try {
        c.resolve("EN");
        FAIL();
    } catch (const BadInput& e) {
        // EN ends 10000 of the 20000 paths. Ten are listed, which leaves 9990.
        EXPECT_THAT(e.what(), HasSubstr("and 9990 more"));
    }
}

TEST(TraceCsv, QuotesAPathOrValueWithACommaAndPrintsEveryTypeInIecForm) {
    const Catalog& c = typed_catalog();
    SampleHub hub;
    // These indexes set the order of the columns in the header and in each line; both are compared
    // below as returned strings.
    const std::vector<int> columns = {c.resolve("MAIN.M[1,2]").index, c.resolve("COLOR").index,
                                      c.resolve("DAY").index, c.resolve("NOTE").index};
    const TraceOutput csv(hub, c, columns, TraceFormat::csv, stdout);
    EXPECT_EQ(csv.header(),
              "tick,\"PLANT.MAIN.M[1,2]\",PLANT.MAIN.COLOR,PLANT.MAIN.DAY,"
              "PLANT.MAIN.NOTE");
    const DecodedSample sample = DecodedSample::of(1, 7,
                                                   {{columns[0], Value{0.5}},
                                                    {columns[1], Value{int64_t{1}}},
                                                    {columns[2], Value{IecTime{86'400, 0}}},
                                                    {columns[3], Value{std::string("a,\"b")}}});
    // Inside the IEC quotes the text has a comma and a double quote, so the whole field is put in
    // double quotes and the inner one is doubled. The number, the enumeration name and the date
    // have neither and stay bare.
    EXPECT_EQ(csv.line(sample), "7,0.5,GREEN,D#1970-01-02,\"'a,\"\"b'\"");
}

// JSON lines carry typed values; --trace-time adds the wall time after the tick in both forms.
TEST(TraceJsonl, TypedValuesAndTheWallTimeAfterTheTick) {
    const Catalog& c = typed_catalog();
    SampleHub hub;
    const std::vector<int> columns = {c.resolve("MAIN.M[1,2]").index, c.resolve("COLOR").index,
                                      c.resolve("DAY").index, c.resolve("NOTE").index};
    DecodedSample sample = DecodedSample::of(1, 7,
                                             {{columns[0], Value{0.5}},
                                              {columns[1], Value{int64_t{1}}},
                                              {columns[2], Value{IecTime{86'400, 0}}},
                                              {columns[3], Value{std::string("a,\"b")}}});
    // 2026-12-26T04:01:02.345Z
    sample.received =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1798257662345));
    const TraceOutput jsonl(hub, c, columns, TraceFormat::jsonl, stdout);
    // The keys are full paths in column order. The string appears as plain JSON text with its
    // quote escaped, without the IEC quotes that the CSV form keeps.
    EXPECT_EQ(jsonl.line(sample), R"({"tick":7,"PLANT.MAIN.M[1,2]":0.5,"PLANT.MAIN.COLOR":"GREEN",)"
                                  R"("PLANT.MAIN.DAY":"D#1970-01-02","PLANT.MAIN.NOTE":"a,\"b"})");
    const TraceOutput timed(hub, c, columns, TraceFormat::jsonl, stdout, true);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the line
    // starts with this text.
    EXPECT_EQ(timed.line(sample).rfind(R"({"tick":7,"time":"2026-12-26T04:01:02.345Z","PLANT)", 0),
              0u)
        << timed.line(sample);
    // One column is chosen although the sample carries four values; the others do not appear in
    // the line.
    const TraceOutput csv(hub, c, {columns[1]}, TraceFormat::csv, stdout, true);
    EXPECT_EQ(csv.header(), "tick,time,PLANT.MAIN.COLOR");
    EXPECT_EQ(csv.line(sample), "7,2026-12-26T04:01:02.345Z,GREEN");
}

TEST(WallTime, IsoUtcToTheMillisecondOnEitherSideOfTheEpoch) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    struct Case {
        int64_t ms;
        const char* text;
    };
    // The third row checks that 999 ms is not rounded up to the next second. The last needs
    // rounding toward the past: -1 ms is second -1 plus 999 ms, where plain division would give
    // second 0 and a negative remainder.
    const Case cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                          {1798257662345, "2026-12-26T04:01:02.345Z"},
                          {1798257662999, "2026-12-26T04:01:02.999Z"},
                          {-1, "1969-12-31T23:59:59.999Z"}};
    for (const Case& k : cases) {
        // The time point and the millisecond count must give the same text, so both forms run over
        // the same rows.
        EXPECT_EQ(tavorin::iso_time(system_clock::time_point(milliseconds(k.ms))), k.text) << k.ms;
        EXPECT_EQ(tavorin::iso_time_ms(k.ms), k.text) << k.ms;
    }
}

}  // namespace
}  // namespace tavorin
