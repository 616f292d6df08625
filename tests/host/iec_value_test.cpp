// IEC values: the text a user types, the text the service prints, and the bytes the module
// takes as a force and gives in a sample.
#include "host/module/iec_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"
#include "test_variables.h"

namespace tavorin {
namespace {

// Runs literals and ready-made values through parse_value, format_value, encode_value,
// decode_value and check_value. Each test builds a Variable with var(), and its type selects the
// rules that apply. Most cases are table rows: a struct describes a row, and
// INSTANTIATE_TEST_SUITE_P hands each row to the matching TEST_P. Unacceptable input must throw
// BadInput, while a malformed sample must throw RuntimeFailure.
Variable var(IecType type, std::string name = "X") {
    return test::variable(type, std::move(name));
}

// printed is the one canonical spelling, so several texts may share it: "T#1.5s" and "T#1500ms"
// both print as "T#1s500ms".
struct Accepted {
    IecType type;
    const char* text;
    const char* printed;
};

class ParseAccepted : public ::testing::TestWithParam<Accepted> {};

// Parsing and printing are checked together: "16#FF" becomes 255 and prints as "255", so the base
// and the digit separators of the input are not kept.
TEST_P(ParseAccepted, ParsesAndPrintsInIecForm) {
    const Variable v = var(GetParam().type);
    EXPECT_EQ(format_value(v, parse_value(v, GetParam().text)), GetParam().printed);
}

// The rows cover type prefixes in either case, blanks around a number, single underscores between
// digits, and TIME parts that carry over into larger units. In strings the $ escapes must come
// back as they were typed.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseAccepted,
    ::testing::Values(
        Accepted{IecType::BOOL, "TRUE", "TRUE"}, Accepted{IecType::BOOL, "false", "FALSE"},
        Accepted{IecType::BOOL, "1", "TRUE"}, Accepted{IecType::BOOL, "0", "FALSE"},
        Accepted{IecType::BOOL, "bool#True", "TRUE"}, Accepted{IecType::UINT, "95", "95"},
        Accepted{IecType::UINT, " 65535 ", "65535"}, Accepted{IecType::UINT, "0", "0"},
        Accepted{IecType::UINT, "16#FF", "255"}, Accepted{IecType::UINT, "UINT#1_000", "1000"},
        Accepted{IecType::UINT, "2#1010", "10"}, Accepted{IecType::SINT, "-128", "-128"},
        Accepted{IecType::SINT, "+127", "127"},
        Accepted{IecType::DINT, "-2147483648", "-2147483648"},
        Accepted{IecType::TIME, "T#50ms", "T#50ms"},
        Accepted{IecType::TIME, "t#1s500ms", "T#1s500ms"},
        Accepted{IecType::TIME, "TIME#2m", "T#2m"}, Accepted{IecType::TIME, "T#0ms", "T#0ms"},
        Accepted{IecType::TIME, "T#0s", "T#0ms"}, Accepted{IecType::TIME, "T#1.5s", "T#1s500ms"},
        Accepted{IecType::TIME, "T#1500ms", "T#1s500ms"},
        Accepted{IecType::TIME, "T#-250ms", "T#-250ms"},
        Accepted{IecType::TIME, "T#1d_2h_3m", "T#1d2h3m"},
        Accepted{IecType::TIME, "T#1us", "T#1us"},
        Accepted{IecType::STRING, "'pump on'", "'pump on'"},
        Accepted{IecType::STRING, "'it$'s 5$$'", "'it$'s 5$$'"},
        Accepted{IecType::STRING, "'a$Nb'", "'a$Nb'"}, Accepted{IecType::STRING, "''", "''"}));

// message is matched as a part of the whole error, so a row can pin the name and type only, or the
// printed range as well.
struct Refused {
    IecType type;
    const char* name;
    const char* text;
    const char* message;
};

class ParseRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseRefused, NamesVariableTypeAndRange) {
    const Variable v = var(GetParam().type, GetParam().name);
    try {
        parse_value(v, GetParam().text);
        // Reached only when parse_value did not throw; without it an accepted bad text would pass
        // unnoticed.
        FAIL() << GetParam().text << " was accepted";
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
    }
}

// The TIME rows fix the duration grammar: a number needs a unit, units must fall in size and
// appear once, and only the last part may have a fraction, so "T#1.5s5ms" is refused. An
// underscore may not lead or trail. "T#24856d" is 2147558400 seconds, more than a signed 32-bit
// count holds.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseRefused,
    ::testing::Values(Refused{IecType::UINT, "LEVEL_IN", "65536", "LEVEL_IN is UINT: 0..65535"},
                      Refused{IecType::UINT, "LEVEL_IN", "-1", "LEVEL_IN is UINT: 0..65535"},
                      Refused{IecType::UINT, "LEVEL_IN", "9x", "LEVEL_IN is UINT: 0..65535"},
                      Refused{IecType::UINT, "LEVEL_IN", "", "LEVEL_IN is UINT"},
                      Refused{IecType::UINT, "LEVEL_IN", "1__0", "LEVEL_IN is UINT"},
                      Refused{IecType::SINT, "TOF0.PHASE", "128", "TOF0.PHASE is SINT: -128..127"},
                      Refused{IecType::BOOL, "OUT_A", "yes", "OUT_A is BOOL: TRUE, FALSE, 1 or 0"},
                      Refused{IecType::BOOL, "OUT_A", "2", "OUT_A is BOOL"},
                      Refused{IecType::TIME, "TOF2.PT", "T#50", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#1ms1s", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#1s1s", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#1.5s5ms", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#24856d", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#_1s", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#-_1s", "TOF2.PT is TIME"},
                      Refused{IecType::TIME, "TOF2.PT", "T#1s_", "TOF2.PT is TIME"},
                      Refused{IecType::STRING, "NOTE", "pump", "NOTE is STRING"},
                      Refused{IecType::STRING, "NOTE", "'a'b'", "NOTE is STRING"},
                      Refused{IecType::STRING, "NOTE", "'$'", "NOTE is STRING"}));

TEST(TimeRange, TheLimitsOfSignedSecondsAreAcceptedAndOneBeyondIsNot) {
    const Variable v = var(IecType::TIME);
    // 24855 days are 2147472000 seconds and 3h14m7s adds 11647, which gives 2147483647, or
    // INT32_MAX. The remaining parts fill the nanoseconds to 999999999.
    const Value max = parse_value(v, "T#24855d3h14m7s999ms999us999ns");
    EXPECT_EQ(std::get<IecTime>(max), (IecTime{INT32_MAX, 999'999'999}));
    // The literal grammar's durations are symmetric: the one negative second beyond comes only
    // from the module (or a number of milliseconds), never from text.
    EXPECT_EQ(std::get<IecTime>(parse_value(v, "T#-24855d3h14m7s999ms999us999ns")),
              (IecTime{-INT32_MAX, -999'999'999}));
    // One second more is 2147483648, which must be refused rather than wrap to a negative time.
    EXPECT_THROW(parse_value(v, "T#24855d3h14m8s"), BadInput);
    EXPECT_THROW(parse_value(v, "T#-24855d3h14m8s"), BadInput);
    // Printing has to cope with INT32_MIN, whose magnitude does not fit in an int32_t; negating it
    // in that type would overflow.
    EXPECT_EQ(format_value(v, IecTime{INT32_MIN, 0}), "T#-24855d3h14m8s");
}

TEST(StringLength, At126BytesAcceptedAbove126Refused) {
    const Variable v = var(IecType::STRING);
    // The limit counts the characters between the quotes, so this literal is 128 characters long
    // as typed.
    EXPECT_NO_THROW(parse_value(v, "'" + std::string(126, 'a') + "'"));
    EXPECT_THROW(parse_value(v, "'" + std::string(127, 'a') + "'"), BadInput);
}

// One byte vector serves both directions: what encode_value must produce and what decode_value is
// given.
struct Bytes {
    IecType type;
    const char* text;
    std::vector<uint8_t> bytes;
};

class ValueBytes : public ::testing::TestWithParam<Bytes> {};

TEST_P(ValueBytes, EncodeGivesTheCellsBytesAndDecodeReadsThemBack) {
    const Variable v = var(GetParam().type);
    const Value value = parse_value(v, GetParam().text);
    EXPECT_EQ(encode_value(v, value), GetParam().bytes);
    Value back;
    // The return value is the number of bytes consumed, which lets a caller find where the next
    // variable starts in a sample.
    EXPECT_EQ(decode_value(v, GetParam().bytes, back), v.size);
    // The values are compared by their printed text.
    EXPECT_EQ(format_value(v, back), format_value(v, value));
}

// In T#1s500ms the nanoseconds are 500000000, or 0x1DCD6500, stored as 00 65 CD 1D. For the
// negative time both halves are two's complement: -1 is four FF bytes and -500000000 is
// 0xE2329B00.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueBytes,
    ::testing::Values(
        Bytes{IecType::BOOL, "TRUE", {1}}, Bytes{IecType::BOOL, "FALSE", {0}},
        Bytes{IecType::UINT, "95", {95, 0}}, Bytes{IecType::UINT, "65535", {255, 255}},
        Bytes{IecType::SINT, "-1", {0xFF}}, Bytes{IecType::INT, "-2", {0xFE, 0xFF}},
        // seconds, then nanoseconds of the same sign, both little-endian
        Bytes{IecType::TIME, "T#1s500ms", {1, 0, 0, 0, 0x00, 0x65, 0xCD, 0x1D}},
        Bytes{IecType::TIME, "T#-1s500ms", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x9B, 0x32, 0xE2}}));

TEST(DecodeString, TakesItsLengthBytePlusThatManyCharacters) {
    const Variable v = var(IecType::STRING);
    // The length byte 3 covers "abc"; 0x77 belongs to whatever follows and must stay unread, so 4
    // bytes are consumed.
    const std::vector<uint8_t> sample = {3, 'a', 'b', 'c', 0x77};
    Value out;
    EXPECT_EQ(decode_value(v, sample, out), 4u);
    EXPECT_EQ(std::get<std::string>(out), "abc");
    // Strings are not symmetric like the ValueBytes rows: a sample is as long as its text, while a
    // force has a fixed 1 + 126 bytes.
    EXPECT_EQ(encode_value(v, out).size(), 127u);  // a force carries all 126 character bytes
}

TEST(DecodeShort, ATruncatedSampleIsAFailureNotAGuess) {
    Value out;
    // A TIME takes 8 bytes, 4 of seconds and 4 of nanoseconds, so 7 are one too few.
    EXPECT_THROW(decode_value(var(IecType::TIME), std::vector<uint8_t>(7), out), RuntimeFailure);
    EXPECT_THROW(decode_value(var(IecType::STRING), std::vector<uint8_t>{5, 'a'}, out),
                 RuntimeFailure);
    // Here the sample is long enough, 1 + 127 bytes; it is the length byte of 127 that must be
    // refused, since a string holds at most 126.
    EXPECT_THROW(decode_value(var(IecType::STRING), std::vector<uint8_t>(128, 127), out),
                 RuntimeFailure);
}

// candidate holds a value whose C++ type need not match the variable's, such as an integer for a
// TIME.
struct Checked {
    IecType type;
    Value candidate;
    const char* printed;  // null: refused
};

class CheckValue : public ::testing::TestWithParam<Checked> {};

TEST_P(CheckValue, AcceptsValuesParsedElsewhereOnlyInRange) {
    const Variable v = var(GetParam().type);
    if (GetParam().printed) {
        EXPECT_EQ(format_value(v, check_value(v, GetParam().candidate)), GetParam().printed);
    } else {
        EXPECT_THROW(check_value(v, GetParam().candidate), BadInput);
    }
}

// Conversions are narrow: integer 1 serves as a BOOL but 2 does not, and a bool never serves as a
// UINT. A string for a UINT is read as a literal, so "16#10" gives 16. An integer for a TIME
// counts milliseconds, and 2000000000 ns is carried over into 2 seconds.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckValue,
    ::testing::Values(Checked{IecType::BOOL, Value{true}, "TRUE"},
                      Checked{IecType::BOOL, Value{int64_t{1}}, "TRUE"},
                      Checked{IecType::BOOL, Value{int64_t{2}}, nullptr},
                      Checked{IecType::UINT, Value{int64_t{65535}}, "65535"},
                      Checked{IecType::UINT, Value{int64_t{65536}}, nullptr},
                      Checked{IecType::UINT, Value{true}, nullptr},
                      Checked{IecType::UINT, Value{std::string("16#10")}, "16"},
                      Checked{IecType::TIME, Value{int64_t{1500}}, "T#1s500ms"},
                      Checked{IecType::TIME, Value{IecTime{0, 2'000'000'000}}, "T#2s"},
                      Checked{IecType::STRING, Value{std::string(127, 'x')}, nullptr}));

}  // namespace
}  // namespace tavorin
