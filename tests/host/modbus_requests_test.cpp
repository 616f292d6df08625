// What a Modbus request means for this PLC: the cells it reads, the values it stores, and the
// exception it gets instead. Against an in-memory process image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/errors.h"
#include "host/modbus/map_file.h"
#include "host/modbus/register_codec.h"
#include "host/modbus/request_handler.h"
#include "modbus_fakes.h"
#include "test_variables.h"

namespace tavorin {
namespace {

using test::FakeImage;
using test::modbus_catalog;

// ---- Register encoding -----------------------------------------------------------------------

Variable typed(IecType type, const char* name) {
    return test::variable(type, name, name);
}

// One value and the registers it must become; the same pair is used in both directions.
struct Encoding {
    const char* name;
    IecType type;
    Value value;
    std::vector<uint16_t> registers;
};

class RegisterEncoding : public ::testing::TestWithParam<Encoding> {};

TEST_P(RegisterEncoding, BothWays) {
    const Encoding& c = GetParam();
    const Variable v = typed(c.type, "X");
    std::vector<uint16_t> out(register_width(c.type));
    encode_registers(v, c.value, out);
    EXPECT_EQ(out, c.registers);
    // The decoded value is compared with what check_value() returns for the case, so both sides
    // are in the form the type uses.
    EXPECT_EQ(decode_registers(v, c.registers), check_value(v, c.value));
}

// A narrow signed value is sign-extended to the full register: SINT -5 is 0xFFFB. A TIME is
// seconds and nanoseconds on this side and milliseconds in the registers: 65 s and 536000000 ns
// are 65536 ms, so the high word is 1 and the low word 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterEncoding,
    ::testing::Values(
        Encoding{"BoolTrue", IecType::BOOL, true, {1}},
        Encoding{"UintTop", IecType::UINT, int64_t{65535}, {0xFFFF}},
        Encoding{"SintNegative", IecType::SINT, int64_t{-5}, {0xFFFB}},
        Encoding{"DintHighWordFirst", IecType::DINT, int64_t{-2}, {0xFFFF, 0xFFFE}},
        Encoding{"UdintHighWordFirst", IecType::UDINT, int64_t{0x12345678}, {0x1234, 0x5678}},
        Encoding{"LintFourWords", IecType::LINT, int64_t{-1}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        Encoding{"TimeMilliseconds", IecType::TIME, IecTime{1, 500000000}, {0x0000, 1500}},
        Encoding{"TimeAbove16Bits", IecType::TIME, IecTime{65, 536000000}, {0x0001, 0x0000}},
        Encoding{"TimeNegative", IecType::TIME, IecTime{0, -1000000}, {0xFFFF, 0xFFFF}}),
    [](const ::testing::TestParamInfo<Encoding>& p) { return std::string(p.param.name); });

TEST(RegisterEncoding, ATimeBeyond32BitMillisecondsSaturates) {
    const Variable v = typed(IecType::TIME, "T");
    std::vector<uint16_t> out(2);
    // 3000000 s are 3000000000 ms, above the signed 32-bit limit of 2147483647, so the registers
    // hold that limit. The negative time below stops at the lowest value in the same way, and
    // neither wraps to the other sign.
    encode_registers(v, IecTime{3'000'000, 0}, out);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x7FFF, 0xFFFF}));
    encode_registers(v, IecTime{-3'000'000, 0}, out);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x8000, 0x0000}));
}

TEST(RegisterEncoding, ARegisterOutsideTheTypesRangeIsRefused) {
    // Each value is just a register's content that its type cannot take: BOOL knows 0 and 1, SINT
    // ends at 127 and at -128 (0xFF38 is -200), and USINT ends at 255.
    const std::vector<uint16_t> two{2}, two_hundred{200}, minus_200{0xFF38}, big{256};
    EXPECT_THROW(decode_registers(typed(IecType::BOOL, "B"), two), BadInput);
    EXPECT_THROW(decode_registers(typed(IecType::SINT, "S"), two_hundred), BadInput);
    EXPECT_THROW(decode_registers(typed(IecType::SINT, "S"), minus_200), BadInput);
    EXPECT_THROW(decode_registers(typed(IecType::USINT, "U"), big), BadInput);
    // The top bit of a ULINT is part of the number, so this is 2 to the 63rd and not a negative
    // value.
    const std::vector<uint16_t> above_int64{0x8000, 0, 0, 0};
    EXPECT_EQ(decode_registers(typed(IecType::ULINT, "L"), above_int64), Value{uint64_t{1} << 63});
}

// ---- Requests ----------------------------------------------------------------------------------

// The built-in map plus cells that only a map file gives: a BOOL and a read-only SINT in
// holding registers, a TIME in two holding registers, and two writable coils.
const ModbusMap& test_map() {
    // The refusal cases depend on the gaps: holding registers 4 to 9 and 12 to 19 are free, and so
    // is everything from 22 up. TOF0.PHASE at 11 gives no access and is therefore read only, and
    // TOF2.PT covers 20 and 21. A new entry in a gap would change what those cases expect.
    static const ModbusMap map = parse_map(R"({"entries": [
        {"table": "discrete_inputs", "address": 0, "variable": "OUT_A"},
        {"table": "discrete_inputs", "address": 1, "variable": "OUT_B"},
        {"table": "discrete_inputs", "address": 2, "variable": "OUT_C"},
        {"table": "discrete_inputs", "address": 3, "variable": "FLAG_D"},
        {"table": "holding_registers", "address": 0, "variable": "LEVEL_IN", "access": "read_write"},
        {"table": "holding_registers", "address": 1, "variable": "SPARE_1", "access": "read_write"},
        {"table": "holding_registers", "address": 2, "variable": "SPARE_2", "access": "read_write"},
        {"table": "holding_registers", "address": 3, "variable": "SPARE_3", "access": "read_write"},
        {"table": "input_registers", "address": 0, "variable": "TOF2.ET"},
        {"table": "input_registers", "address": 2, "variable": "TOF1.ET"},
        {"table": "input_registers", "address": 4, "variable": "TOF0.ET"},
        {"table": "holding_registers", "address": 10, "variable": "TMP_1", "access": "read_write"},
        {"table": "holding_registers", "address": 11, "variable": "TOF0.PHASE"},
        {"table": "holding_registers", "address": 20, "variable": "TOF2.PT", "access": "read_write"},
        {"table": "coils", "address": 0, "variable": "TMP_2", "access": "read_write"},
        {"table": "coils", "address": 1, "variable": "TMP_3", "access": "read_write"}
    ]})",
                                           "test", modbus_catalog());
    return map;
}

// Builds the request without unit id or checksum: function code, address and count, the 16-bit
// fields high byte first.
std::vector<uint8_t> read(uint8_t function, uint16_t address, uint16_t count) {
    return {function, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
            static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}
std::vector<uint8_t> write_one(uint8_t function, uint16_t address, uint16_t value) {
    return read(function, address, value);  // the same shape: address, then a 16-bit field
}
std::vector<uint8_t> write_registers(uint16_t address, std::vector<uint16_t> values) {
    std::vector<uint8_t> pdu = read(0x10, address, static_cast<uint16_t>(values.size()));
    // Two bytes for each register, sent after the register count. Writing 0 and 1500 at address 20
    // gives 10 00 14 00 02 04 00 00 05 DC in hex.
    pdu.push_back(static_cast<uint8_t>(2 * values.size()));
    for (uint16_t v : values) {
        pdu.push_back(static_cast<uint8_t>(v >> 8));
        pdu.push_back(static_cast<uint8_t>(v));
    }
    return pdu;
}

class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake's sample holds only values that were set, so each variable gets a zero of its
        // own type to make it readable. set() is not counted, so writes() still starts at 0.
        for (const Variable& v : modbus_catalog().variables()) {
            image.set(v.path, v.type == IecType::BOOL   ? Value{false}
                              : v.type == IecType::TIME ? Value{IecTime{0, 0}}
                                                        : Value{int64_t{0}});
        }
    }
    ModbusReply handle(const std::vector<uint8_t>& pdu) { return handler.handle(pdu); }

    // Declared before the handler, which is constructed with it: members are built in the order of
    // their declaration.
    FakeImage image;
    RequestHandler handler{test_map(), image, false};
};

TEST_F(Requests, ReadsAnswerFromTheLatestValues) {
    image.set("OUT_B", true);
    image.set("FLAG_D", true);
    image.set("LEVEL_IN", int64_t{95});
    image.set("TOF2.ET", IecTime{0, 30000000});
    image.set("TOF1.ET", IecTime{70, 0});

    ASSERT_TRUE(handle(read(0x02, 0, 4)).ok);
    // The handler leaves its answer in the mapping's table at the requested addresses, so a result
    // is looked up by address and not by its place in the reply.
    const uint8_t* bits = handler.mapping()->tab_input_bits;
    EXPECT_EQ((std::vector<uint8_t>(bits, bits + 4)), (std::vector<uint8_t>{0, 1, 0, 1}));
    ASSERT_TRUE(handle(read(0x03, 0, 1)).ok);
    EXPECT_EQ(handler.mapping()->tab_registers[0], 95);
    ASSERT_TRUE(handle(read(0x04, 0, 4)).ok);
    const uint16_t* words = handler.mapping()->tab_input_registers;
    // 30 ms fits in the low word, so registers 0 and 1 are 0 and 30. 70 s are 70000 ms, which is 1
    // * 65536 + 4464, so registers 2 and 3 are 1 and 4464.
    EXPECT_EQ((std::vector<uint16_t>(words, words + 4)),
              (std::vector<uint16_t>{0, 30, 0x0001, 70000 - 65536}));
}

TEST_F(Requests, AReadMayTakeOneWordOfATwoRegisterValue) {
    image.set("TOF1.ET", IecTime{70, 0});
    // Register 3 alone is the low word of TOF1.ET. A read may split a value, while a write of half
    // a TIME is refused.
    ASSERT_TRUE(handle(read(0x04, 3, 1)).ok);
    EXPECT_EQ(handler.mapping()->tab_input_registers[3], 70000 - 65536);
}

TEST_F(Requests, WritesStoreTheValueTheRegistersStandFor) {
    ASSERT_TRUE(handle(write_one(0x06, 0, 95)).ok);
    EXPECT_EQ(image.get("LEVEL_IN"), Value{int64_t{95}});
    // The two registers join to 1500 ms, stored as 1 s and 500000000 ns.
    ASSERT_TRUE(handle(write_registers(20, {0x0000, 1500})).ok);
    EXPECT_EQ(image.get("TOF2.PT"), Value(IecTime{1, 500000000}));
    ASSERT_TRUE(handle(write_one(0x06, 10, 1)).ok);
    EXPECT_EQ(image.get("TMP_1"), Value{true});
    // In a single-coil write 0xFF00 stands for TRUE. It also sets TMP_3 first, so the FALSE
    // checked after the next request must come from that request.
    ASSERT_TRUE(handle(write_one(0x05, 1, 0xFF00)).ok);
    EXPECT_EQ(image.get("TMP_3"), Value{true});
    ASSERT_TRUE(handle({0x0F, 0, 0, 0, 2, 1, 0b01}).ok);  // coils 0..1 := TRUE, FALSE
    EXPECT_EQ(image.get("TMP_2"), Value{true});
    EXPECT_EQ(image.get("TMP_3"), Value{false});
    ASSERT_TRUE(handle(write_registers(1, {7, 8, 9})).ok);
    EXPECT_EQ(image.get("SPARE_3"), Value{int64_t{9}});
}

TEST_F(Requests, AWriteThatFailsForOneCellStoresNothing) {
    image.force("SPARE_3");
    // SPARE_3 is the last of the four registers, so the three before it could be stored already if
    // cells were checked one at a time. The handler has to check the whole request before its
    // first store.
    EXPECT_EQ(handle(write_registers(0, {95, 1, 2, 3})).exception, 0x04);
    // SPARE_3 is still forced here, yet the answer is 0x02: an unmapped address is reported ahead
    // of a force.
    EXPECT_EQ(handle(write_registers(0, {95, 1, 2, 3, 4})).exception, 0x02);  // 4 is unmapped
    // The count would also show a store that was undone later, which the value of LEVEL_IN alone
    // would not.
    EXPECT_EQ(image.writes(), 0);
    EXPECT_EQ(image.get("LEVEL_IN"), Value{int64_t{0}});
}

// A request's bytes and the exception code it must get; the name becomes the test's suffix.
struct Refusal {
    const char* name;
    std::vector<uint8_t> pdu;
    uint8_t exception;
};

// Requests is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RefusedRequest : public Requests, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRequest, GetsItsExceptionAndChangesNothing) {
    // Applies to all cases but decides only WriteForcedVariable, which writes 95 to this register.
    image.force("LEVEL_IN");
    const ModbusReply out = handle(GetParam().pdu);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.exception, GetParam().exception);
    EXPECT_EQ(image.writes(), 0);
}

// Code 0x01 answers a function that is not served, 0x02 an address that is unmapped, read only or
// inside a TIME, 0x03 a bad count or value, and 0x04 a force. A read may take 125 registers or
// 2000 bits, so 126 and 2001 are one too many. Their ranges also run into unmapped cells, and the
// 0x03 shows that the count is judged before the addresses.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequest,
    ::testing::Values(Refusal{"ReadUnmappedHoldingRegister", read(0x03, 100, 1), 0x02},
                      Refusal{"ReadRunsIntoAGap", read(0x03, 3, 2), 0x02},
                      Refusal{"ReadPastTheLastAddress", read(0x03, 65535, 2), 0x02},
                      Refusal{"ReadNothing", read(0x03, 0, 0), 0x03},
                      Refusal{"ReadTooManyRegisters", read(0x04, 0, 126), 0x03},
                      Refusal{"ReadTooManyBits", read(0x02, 0, 2001), 0x03},
                      Refusal{"WriteCoilWhereNoneIsMapped", write_one(0x05, 5, 0xFF00), 0x02},
                      Refusal{"WriteCoilOddValue", write_one(0x05, 0, 0x1234), 0x03},
                      Refusal{"WriteUnmappedHoldingRegister", write_one(0x06, 4, 1), 0x02},
                      Refusal{"WriteReadOnlyEntry", write_one(0x06, 11, 1), 0x02},
                      Refusal{"WriteHalfATime", write_one(0x06, 20, 1), 0x02},
                      Refusal{"WriteTimeFromItsSecondWord", write_registers(21, {0, 1}), 0x02},
                      Refusal{"WriteTwoToABool", write_one(0x06, 10, 2), 0x03},
                      Refusal{"WriteForcedVariable", write_one(0x06, 0, 95), 0x04},
                      Refusal{"WriteRegistersByteCountWrong", {0x10, 0, 1, 0, 1, 3, 0, 1, 0}, 0x03},
                      Refusal{"WriteCoilsByteCountWrong", {0x0F, 0, 0, 0, 2, 2, 1, 0}, 0x03},
                      Refusal{"MaskWrite", {0x16, 0, 0, 0, 0, 0, 0}, 0x01},
                      Refusal{"ReportServerId", {0x11}, 0x01},
                      Refusal{"Diagnostics", {0x08, 0, 0, 0x12, 0x34}, 0x01},
                      Refusal{"NoFunction", {}, 0x01}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(Requests, AReadOnlyLinkRefusesEveryWriteAndServesReads) {
    // A second handler on the same image, with the read-only flag set; the fixture's own handler
    // has it off.
    RequestHandler read_only(test_map(), image, true);
    // These four writes are well formed and go to writable cells, so the flag alone can refuse
    // them. They get 0x01, the same answer as a function that does not exist.
    for (const auto& pdu :
         {write_one(0x06, 1, 5), write_one(0x05, 0, 0xFF00), write_registers(1, {1}),
          std::vector<uint8_t>{0x0F, 0, 0, 0, 1, 1, 1}}) {
        EXPECT_EQ(read_only.handle(pdu).exception, 0x01);
    }
    EXPECT_EQ(image.writes(), 0);
    EXPECT_TRUE(read_only.handle(read(0x03, 0, 4)).ok);
}

TEST_F(Requests, BeforeTheFirstSampleReadsAreBusy) {
    // Drops the zeros stored by SetUp, so latest() returns null as it would before a first sample.
    image.clear();
    EXPECT_EQ(handle(read(0x03, 0, 1)).exception, 0x06);
    EXPECT_EQ(handle(read(0x03, 100, 1)).exception, 0x02);  // the address is checked first
}

}  // namespace
}  // namespace tavorin
