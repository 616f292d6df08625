// The retain file's CRC, identity and start-up check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_log.h"
#include "runtime/plc_retain.h"
#include "tests/support/retain_fault_layer.h"
#include "tests/support/retain_files.h"

namespace {

// The generator is passed by reference so that successive calls go on in one sequence; with the
// fixed seeds used below, a failing run can be repeated exactly.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The length GetLogMessage returns includes the terminating zero, so the string built here ends in
// one too. It is capped at the buffer size so that a longer message cannot cause a read past buf.
std::string log_message(uint8_t level, uint32_t index) {
    char buf[256];
    uint32_t tick, sec, nsec;
    const uint32_t n = GetLogMessage(level, index, buf, sizeof buf, &tick, &sec, &nsec);
    return std::string(buf, n < sizeof buf ? n : sizeof buf);
}

}  // namespace

// ---- CRC ---------------------------------------------------------------------------------------

TEST(RetainCrc, MatchesZlibOnRandomData) {
    std::mt19937 rng(1234);
    // The lengths cover no data at all, a few bytes on either side of a word, both sides of 256,
    // and one length that does not fit in 16 bits.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 7u, 64u, 255u, 256u, 1000u, 4096u, 65537u}) {
        const Bytes data = random_bytes(rng, n);
        EXPECT_EQ(GenerateCRC32Sum(data.data(), static_cast<uint32_t>(n), 0), zlib_crc(data, n))
            << "length " << n;
    }
}

TEST(RetainCrc, ContinuesOverBlocksAsOverTheirConcatenation) {
    std::mt19937 rng(99);
    for (int round = 0; round < 50; ++round) {
        const Bytes data = random_bytes(rng, 1 + rng() % 3000);
        const auto n = static_cast<uint32_t>(data.size());
        // The cut may fall at either end: for n = 10 it is 0 to 10, so an empty first or second
        // block is allowed as well. The CRC of the first block is the initial value for the
        // second.
        const auto cut = static_cast<uint32_t>(rng() % (n + 1));
        const uint32_t first = GenerateCRC32Sum(data.data(), cut, 0);
        EXPECT_EQ(GenerateCRC32Sum(data.data() + cut, n - cut, first), zlib_crc(data, n));
    }
}

TEST(RetainCrc, LengthZeroReturnsTheInitialValue) {
    for (uint32_t initial : {0u, 1u, 0xFFFFFFFFu, 0x2144DF1Cu}) {
        // With length 0 the pointer must not be read, hence the null; the initial value has to
        // come back without any final inversion applied to it.
        EXPECT_EQ(GenerateCRC32Sum(nullptr, 0, initial), initial);
    }
}

// Running CRC-32 over data and then over its own little-endian CRC gives the same constant
// whatever the data. A whole file can therefore be checked in one pass, without splitting off the
// last four bytes.
TEST(RetainCrc, DataFollowedByItsCrcGivesTheResidue) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 151u, 2000u}) {
        const Bytes file = with_crc(random_bytes(rng, n));
        EXPECT_EQ(GenerateCRC32Sum(file.data(), static_cast<uint32_t>(file.size()), 0),
                  0x2144DF1Cu);
    }
}

// ---- Identity
// ------------------------------------------------------------------------------------

struct IdCase {
    const char* id;  // null: PLC_ID not stored
    Bytes bytes;
};

// Worked cases: "-1" converts to minus one, whose low byte is 0xFF; " 7-8" splits into " 7" and
// "-8", giving 0x07 and 0xF8; "1G" stops at the G and keeps the 1.
class RetainIdentity : public ::testing::TestWithParam<IdCase> {};

// Each pair converts alone, as "%02X" does on a two-character string: whitespace and a sign
// are taken within the pair, a pair that does not convert gives 0, a last odd digit is dropped.
INSTANTIATE_TEST_SUITE_P(PlcIdDecoding, RetainIdentity,
                         ::testing::Values(IdCase{nullptr, {}}, IdCase{"", {}}, IdCase{"A", {}},
                                           IdCase{"ABC", {0xAB}}, IdCase{"0a1B", {0x0A, 0x1B}},
                                           IdCase{"ffFF00", {0xFF, 0xFF, 0x00}},
                                           IdCase{"ZZ12", {0x00, 0x12}}, IdCase{"G1", {0x00}},
                                           IdCase{"1G", {0x01}}, IdCase{" 1", {0x01}},
                                           IdCase{"1 2 ", {0x01, 0x02}}, IdCase{"-1", {0xFF}},
                                           IdCase{"+F", {0x0F}}, IdCase{" 7-8", {0x07, 0xF8}}),
                         [](const ::testing::TestParamInfo<IdCase>& param) {
                             // Names come from the index because the ids hold spaces and signs,
                             // which gtest does not allow in a test name, and one of them is null.
                             return "case" + std::to_string(param.index);
                         });

TEST_P(RetainIdentity, DecodesEachPairAlone) {
    const IdCase& c = GetParam();
    // Gives PLC_ID a writable copy that lives until the end of the test; PLC_ID is set back to
    // null before the copy goes away.
    std::string storage = c.id ? c.id : "";
    PLC_ID = c.id ? storage.data() : nullptr;
    // Must come before InitRetain, which takes retain_size from the entries flagged at that
    // moment; with none flagged it would be 0 instead of 135.
    retain_all_variables();
    InitRetain();
    const auto l = static_cast<uint32_t>(c.bytes.size());
    ASSERT_EQ(retain_info.hash_size, l);
    EXPECT_EQ(Bytes(retain_info.hash, retain_info.hash + l), c.bytes);
    // The data starts after two four-byte fields, the retain size and the identity length, and the
    // identity itself. For "ABC" the identity is one byte, so the offset is 9.
    EXPECT_EQ(retain_info.header_offset, l + 8);
    EXPECT_EQ(retain_info.retain_size, 135u);
    Bytes header;
    append_le32(header, 135);
    append_le32(header, l);
    header.insert(header.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(retain_info.header_crc, zlib_crc(header, header.size()));
    CleanupRetain();
    PLC_ID = nullptr;
}

TEST(RetainIdentityLifetime, CleanupTwiceReleasesOnce) {
    char id[] = "A1B2C3";
    PLC_ID = id;
    InitRetain();
    ASSERT_NE(retain_info.hash, nullptr);
    CleanupRetain();
    // Pointer and length have to be reset together, or a later reader would find a length with no
    // bytes behind it.
    EXPECT_EQ(retain_info.hash, nullptr);
    EXPECT_EQ(retain_info.hash_size, 0u);
    CleanupRetain();  // AddressSanitizer reports a second release
    EXPECT_EQ(retain_info.hash, nullptr);
    PLC_ID = nullptr;
}

TEST(RetainSize, CountsRetainedEntriesOnlyAndIsStable) {
    EXPECT_EQ(GetRetainSize(), 0u);
    iec_flags_or(RES0__INSTANCE0.LEVEL_IN, CELL_RETAINED);
    iec_flags_or(RES0__INSTANCE0.TOF1.NOW, CELL_RETAINED);
    // The two bytes of LEVEL_IN and the eight of TOF1.NOW. The second call must start its sum
    // again rather than add to the first, which would give 20.
    EXPECT_EQ(GetRetainSize(), 10u);
    EXPECT_EQ(GetRetainSize(), 10u);
    EXPECT_EQ(retain_size, 10u);
}

// ---- Validation of one file ------------------------------------------------------------------

class RetainFileCheck : public ScratchDirTest {
  protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // The fault layer wraps the table that is current when it is installed, so the test double
        // goes in first and TearDown removes them in the opposite order.
        tvt_install();
        fault_layer_install();
        PLC_ID = id_;
        retain_all_variables();
        InitRetain();
        // Values step by 3 modulo 256: 1, 4, 7 and so on up to 147 for i = 134. No value repeats
        // within the 135 bytes, so data restored from a wrong offset cannot compare equal.
        for (int i = 0; i < 135; ++i) data_.push_back(static_cast<uint8_t>(i * 3 + 1));
    }
    void TearDown() override {
        // An accepted file leaves its stream open in retain_buffer. It is closed while the layer
        // and the test double are still installed, since the stream was opened through them.
        if (retain_buffer) tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
        CleanupRetain();
        PLC_ID = nullptr;
        fault_layer_uninstall();
        tvt_uninstall();
        ScratchDirTest::TearDown();
    }
    Bytes valid() const { return make_retain_file(identity_, data_); }
    // CheckFileCRC over the whole file, as CheckRetainFile calls it.
    int crc_of(const std::string& path) {
        TvFile* f = tv_platform->file_open(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        const int r = CheckFileCRC(f);
        tv_platform->file_close(f);
        return r;
    }
    // Writes the bytes to a scratch file and returns the verdict of CheckRetainFile. An accepted
    // stream belongs to the caller, so it is closed and cleared here, and the next case starts
    // from a null retain_buffer.
    int check(const Bytes& file) {
        write_file("f", file);
        const int r = CheckRetainFile("f");
        EXPECT_EQ(retain_buffer != nullptr, r == 1)
            << "the stream stays open exactly when accepted";
        if (retain_buffer) tv_platform->file_close(retain_buffer);
        retain_buffer = nullptr;
        return r;
    }

    // Must spell the same four bytes as identity_, because the expected files are built from
    // identity_ while the runtime decodes this string.
    char id_[9] = "A1B2C3D4";
    Bytes identity_{0xA1, 0xB2, 0xC3, 0xD4};
    Bytes data_;
};

TEST_F(RetainFileCheck, MissingFileIsRejectedWithoutStream) {
    EXPECT_EQ(CheckRetainFile("nothing_here"), 0);
    EXPECT_EQ(retain_buffer, nullptr);
}

TEST_F(RetainFileCheck, CrcTestPassesExactlyTheBytesThatEndInTheirOwnCrc) {
    struct Case {
        const char* name;
        Bytes file;
        int crc;
    };
    // The CRC of no data is 0, so four zero bytes are a consistent file. The CRC test says nothing
    // about length or header, and those need the separate checks in CheckRetainFile.
    const Case cases[] = {
        {"empty", {}, 0},
        {"one byte", {0x00}, 0},
        {"three bytes", {0x1C, 0xDF, 0x44}, 0},
        {"four zero bytes: no data and its CRC", {0, 0, 0, 0}, 1},
        {"complete file", valid(), 1},
        {"data and its CRC, any length", with_crc({1, 2, 3, 4, 5}), 1},
    };
    for (const Case& c : cases) {
        write_file("f", c.file);
        EXPECT_EQ(crc_of("f"), c.crc) << c.name;
    }
}

TEST_F(RetainFileCheck, AnyOneByteChangedFailsTheCrc) {
    const Bytes good = valid();
    // Covers all 151 bytes: two size fields, four identity bytes, 135 data bytes and the CRC. One
    // bit is flipped in each, moving along with the index; byte 10, for example, has bit 2
    // flipped.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
        write_file("f", bad);
        EXPECT_EQ(crc_of("f"), 0) << "byte " << i;
    }
}

TEST_F(RetainFileCheck, OnlyACompleteFileOfThisBuildAndRetainSizeIsAccepted) {
    Bytes other_last = identity_;
    other_last.back() ^= 0x01;
    Bytes short_data(data_.begin(), data_.end() - 1);
    Bytes long_data = data_;
    long_data.push_back(0);
    // Header claiming this build's size and identity, but the file has more data than that.
    Bytes too_long;
    append_le32(too_long, 135);
    append_le32(too_long, 4);
    too_long.insert(too_long.end(), identity_.begin(), identity_.end());
    too_long.insert(too_long.end(), long_data.begin(), long_data.end());
    too_long = with_crc(too_long);
    // A right CRC over a file that ends inside the identity, and one that ends inside L.
    Bytes ends_in_identity;
    append_le32(ends_in_identity, 135);
    append_le32(ends_in_identity, 4);
    ends_in_identity.push_back(0xA1);
    ends_in_identity = with_crc(ends_in_identity);
    // 0x87 is 135, so the retain size matches; the identity length has only two of its four bytes
    // before the CRC begins.
    const Bytes ends_in_length = with_crc({0x87, 0x00, 0x00, 0x00, 0x04, 0x00});

    struct Case {
        const char* name;
        Bytes file;
        int accepted;
    };
    const Case cases[] = {
        {"complete file of this build", valid(), 1},
        {"four zero bytes", {0, 0, 0, 0}, 0},
        {"identity differing in its last byte", make_retain_file(other_last, data_), 0},
        {"identity length 0", make_retain_file({}, data_), 0},
        {"stored retain size differs", make_retain_file(identity_, short_data), 0},
        {"longer than 12 + L + R", too_long, 0},
        {"ends inside the identity", ends_in_identity, 0},
        {"ends inside the identity length", ends_in_length, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.file), c.accepted) << c.name;
}

TEST_F(RetainFileCheck, IdentityLengthZeroIsAcceptedForANullPlcId) {
    // The fixture has already decoded its own id. That identity is released before InitRetain runs
    // again, or its memory would be lost.
    CleanupRetain();
    PLC_ID = nullptr;
    InitRetain();
    EXPECT_EQ(retain_info.header_offset, 8u);
    EXPECT_EQ(check(make_retain_file({}, data_)), 1);
    EXPECT_EQ(check(make_retain_file(identity_, data_)), 0);
}

TEST_F(RetainFileCheck, ReadErrorEndsTheCrcTestWithRejection) {
    write_file("f", valid());
    TvFile* f = tv_platform->file_open("f", "rb");
    fault_layer_reset_record();
    // The fault sits in the test double, below the layer, so the layer still counts each attempt.
    // A loop that waited only for the end of the file would never finish; a count of 1 shows that
    // the first failed read ends it.
    tvt_fail_every(TvtEntry::file_read, EIO);  // reads fail without reaching the end, for ever
    EXPECT_EQ(CheckFileCRC(f), 0);
    EXPECT_EQ(fault_layer_count("read"), 1);
    tvt_fail(TvtEntry::file_read, 0, 0);
    tv_platform->file_close(f);
}

TEST_F(RetainFileCheck, IdentityReadErrorRejectsWithoutComparing) {
    write_file("f", valid());
    // CheckFilehash takes no argument and works on retain_buffer, so the test opens the file
    // straight into it. TearDown closes the stream if it is still set.
    retain_buffer = tv_platform->file_open("f", "rb");
    fault_layer_arm(FaultKind::fail, TvtEntry::file_read, 2);  // the first identity byte
    EXPECT_EQ(CheckFilehash(), 0);
}

// ---- Choice between the two files --------------------------------------------------------------

class RetainStartupCheck : public RetainFileCheck {
  protected:
    // Paths are kept in call order, so a test can check which file was tried first as well as
    // which files were tried.
    std::vector<std::string> opened() {
        std::vector<std::string> paths;
        for (const FileCall& c : fault_layer_calls()) {
            if (c.name == "open") paths.push_back(c.path);
        }
        return paths;
    }
    Bytes damaged() const {
        Bytes b = valid();
        // Byte 20 is the ninth data byte, after the 12 bytes of header and identity. The header
        // still matches this build, so only the CRC can reveal the damage.
        b[20] ^= 0x40;
        return b;
    }
    // Reads through the stream that CheckRetainBuffer leaves open, so it may be called only after
    // that has returned 1 with entries retained.
    Bytes restored_data() {
        Bytes out(135);
        Remind(0, 135, out.data());
        return out;
    }
};

TEST_F(RetainStartupCheck, ValidCurrentIsUsedAndBackupNeverOpened) {
    write_file(rb_file, valid());
    write_file(rb_file_bckp, damaged());
    fault_layer_reset_record();
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_EQ(opened(), std::vector<std::string>{rb_file});
    EXPECT_EQ(restored_data(), data_);
}

TEST_F(RetainStartupCheck, DamagedCurrentFallsBackToValidBackup) {
    Bytes backup_data = data_;
    // The first data byte is normally 1. Changing it makes the two files tell apart, so the
    // restored bytes prove which one was used.
    backup_data[0] = 0xEE;
    write_file(rb_file, damaged());
    write_file(rb_file_bckp, make_retain_file(identity_, backup_data));
    fault_layer_reset_record();
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_EQ(opened(), (std::vector<std::string>{rb_file, rb_file_bckp}));
    EXPECT_EQ(restored_data(), backup_data);
}

TEST_F(RetainStartupCheck, NoValidFileGivesZeroAndNoStream) {
    write_file(rb_file, damaged());
    EXPECT_EQ(CheckRetainBuffer(), 0);
    EXPECT_EQ(retain_buffer, nullptr);
}

// Built on the plain scratch fixture because RetainFileCheck flags every variable as retained, and
// this case needs none.
class RetainNothingRetained : public ScratchDirTest {};

TEST_F(RetainNothingRetained, StartupCheckOpensNoFile) {
    write_file(rb_file, make_retain_file({}, Bytes(135, 1)));
    write_file(rb_file_bckp, {1, 2, 3});
    tvt_install();
    fault_layer_install();
    InitRetain();
    ASSERT_EQ(retain_info.retain_size, 0u);
    // Success here does not mean that a stream is open: with a retain size of 0 there is nothing
    // to restore, and retain_buffer stays null.
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_TRUE(fault_layer_calls().empty());
    EXPECT_EQ(retain_buffer, nullptr);
    CleanupRetain();
    fault_layer_uninstall();
    tvt_uninstall();
}

// ---- Identity that cannot be allocated ------------------------------------------------------

class RetainOutOfMemory : public ScratchDirTest {
  protected:
    // InitRetain is not called here. Each test first sets PLC_ID and the allocation fault, then
    // goes through __init_debug, the path a real start takes.
    void SetUp() override {
        ScratchDirTest::SetUp();
        tvt_install();
        fault_layer_install();
        retain_all_variables();
    }
    void TearDown() override {
        fault_layer_uninstall();
        tvt_uninstall();
        PLC_ID = nullptr;
        ScratchDirTest::TearDown();
    }
};

TEST_F(RetainOutOfMemory, RunKeepsDefaultsTouchesNoFileAndLogsOnce) {
    char id[] = "A1B2C3D4";
    PLC_ID = id;
    // Both files are valid for this id, so a restore would put 0x5A into the table. Values equal
    // to the defaults afterwards show that neither file was used.
    Bytes saved(135, 0x5A);
    const Bytes file = make_retain_file({0xA1, 0xB2, 0xC3, 0xD4}, saved);
    write_file(rb_file, file);
    write_file(rb_file_bckp, file);
    const Bytes defaults = table_values();

    tvt_fail_every(TvtEntry::mem_alloc, ENOMEM);
    fault_layer_reset_record();
    __init_debug();
    // Memory is available again from here on, yet the later cycles must still save nothing:
    // retention stays off for the whole run.
    tvt_fail(TvtEntry::mem_alloc, 0, 0);
    EXPECT_EQ(table_values(), defaults);
    ASSERT_EQ(GetLogCount(1), 1u);
    EXPECT_EQ(log_message(1, 0), std::string("RETAIN disabled: out of memory", 31));

    // Cycles, the last one included, save nothing.
    for (int i = 0; i < 3; ++i) {
        // Five seconds is well past the one second after which a save falls due, so the interval
        // cannot be what holds the saves back.
        tvt_clock_advance_ms(5000);
        __publish_debug();
    }
    // Makes the next publish the last cycle, which would otherwise save whatever the clock says.
    PLC_shutdown = 1;
    __publish_debug();
    PLC_shutdown = 0;
    __cleanup_debug();
    __cleanup_debug();
    EXPECT_TRUE(fault_layer_calls().empty());
    EXPECT_EQ(read_file(rb_file), file);
    EXPECT_EQ(read_file(rb_file_bckp), file);
}

TEST_F(RetainOutOfMemory, EmptyIdentityNeedsNoMemory) {
    PLC_ID = nullptr;
    Bytes saved(135, 0x33);
    write_file(rb_file, make_retain_file({}, saved));
    tvt_fail_every(TvtEntry::mem_alloc,
                   ENOMEM);  // the zero-byte allocation gives null: not a failure
    __init_debug();
    tvt_fail(TvtEntry::mem_alloc, 0, 0);
    // Equal values prove that the restore took place although the allocator gave null. An empty
    // identity has to be told apart from a failed allocation by its length, not by the pointer
    // alone.
    EXPECT_EQ(table_values(), saved);
    EXPECT_EQ(GetLogCount(1), 0u);
    __cleanup_debug();
}
