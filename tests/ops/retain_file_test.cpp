// Reading retain files from outside the module: a complete file of this build is restorable
// and gives its data area; a truncated one, one of another build or of another retain size is
// not; the backup is taken only when the current file is not restorable; a damaged header never
// makes the reader look past the end of the file.
#include "host/ops/retain_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "tests/support/scratch_dir.h"

namespace {

// Adapts zlib's crc32 to the checksum callback that the inspect functions take. For an empty span
// it returns `initial` unchanged, which the four_zero_bytes case below depends on.
const tavorin::Crc32 kCrc = [](std::span<const uint8_t> bytes, uint32_t initial) {
    return static_cast<uint32_t>(crc32(initial, bytes.data(), static_cast<uInt>(bytes.size())));
};

// Least significant byte first, whatever the host's byte order: 12 becomes 0C 00 00 00.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A retain file as the module writes it.
std::vector<uint8_t> retain_file(const std::vector<uint8_t>& identity,
                                 const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    // Layout: data size, identity length, identity, data, CRC. With the 4-byte identity and 12
    // data bytes used below that is 4 + 4 + 4 + 12 + 4 = 28 bytes.
    put_le32(bytes, static_cast<uint32_t>(data.size()));
    put_le32(bytes, static_cast<uint32_t>(identity.size()));
    bytes.insert(bytes.end(), identity.begin(), identity.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The CRC is computed before put_le32 appends to `bytes`, so it covers both lengths, the
    // identity and the data but not itself.
    put_le32(bytes, kCrc(bytes, 0));
    return bytes;
}

// The temporary stream is closed at the end of the statement, so the file is complete on disk
// before a test inspects it. Opening it truncates, so a shorter case leaves no tail of a longer
// one.
void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

const std::vector<uint8_t> kIdentity = tavorin::identity_bytes("5441564f");
const std::vector<uint8_t> kData{1, 0, 95, 0, 7, 0, 0, 0, 0, 0, 0, 0};
const tavorin::RetainExpectation kExpected{static_cast<uint32_t>(kData.size()), kIdentity};

// The tests use bare file names and ".", so they need the scratch directory to be the working
// directory while the fixture lives.
struct RetainFileTest : testing::Test {
    ScratchDir dir{"retain_show"};
};

TEST_F(RetainFileTest, FilesAreJudgedAsTheModuleJudgesThem) {
    std::vector<uint8_t> truncated = retain_file(kIdentity, kData);
    truncated.pop_back();
    std::vector<uint8_t> flipped = retain_file(kIdentity, kData);
    // The data starts at offset 12, so this turns the 95 in kData into 94 while both lengths and
    // the identity stay intact.
    flipped[14] ^= 1;  // in the data area
    std::vector<uint8_t> long_length = retain_file(kIdentity, kData);
    // Bytes 4 to 7 then read as 0x7F0000FF, in a file of 28 bytes.
    long_length[4] = 0xFF;  // identity length far past the end
    long_length[7] = 0x7F;
    const std::vector<uint8_t> other_size{1, 0, 95};
    // The three flags are separate: a truncated file still matches the identity, and
    // other_retain_size is complete with the right identity yet not restorable. Four zero bytes
    // count as complete because the CRC of the nothing before them is 0.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool complete;
        bool identity_matches;
        bool restorable;
        const char* describe_starts;
    } cases[] = {
        {"complete", retain_file(kIdentity, kData), true, true, true,
         "complete, 28 bytes, identity of this build"},
        {"truncated", truncated, false, true, false, "incomplete (CRC wrong), 27 bytes"},
        {"one_byte_changed", flipped, false, true, false, "incomplete (CRC wrong)"},
        {"foreign_identity", retain_file(tavorin::identity_bytes("5441564e"), kData), true, false,
         false, "complete, 28 bytes, identity of another build"},
        {"other_retain_size", retain_file(kIdentity, other_size), true, true, false,
         "complete, 19 bytes, identity of this build, retain size 3 where this build retains 12"},
        {"identity_past_the_end", long_length, false, false, false, "incomplete (CRC wrong)"},
        {"empty", {}, false, false, false, "incomplete (CRC wrong), 0 bytes"},
        {"four_zero_bytes", {0, 0, 0, 0}, true, false, false, "complete, 4 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("retain_buffer_file", c.bytes);
        const auto state = tavorin::inspect_retain_file("retain_buffer_file", kExpected, kCrc);
        EXPECT_TRUE(state.exists);
        EXPECT_EQ(state.complete, c.complete);
        EXPECT_EQ(state.identity_matches, c.identity_matches);
        EXPECT_EQ(state.restorable(), c.restorable);
        // rfind from position 0 can only match at the start, so a case may give just the beginning
        // of the description.
        EXPECT_EQ(state.describe().rfind(c.describe_starts, 0), 0u) << state.describe();
        if (c.restorable) {
            EXPECT_EQ(state.data, kData);
        }
    }
}

TEST_F(RetainFileTest, TheBackupIsRestoredOnlyWhenTheCurrentFileIsNot) {
    // The same size as kData but other values, so the data returned shows which file was chosen.
    const std::vector<uint8_t> backup_data{0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    write_file("retain_buffer_file.bak", retain_file(kIdentity, backup_data));
    EXPECT_EQ(tavorin::inspect_retain_directory(".", kExpected, kCrc).restored()->data,
              backup_data);  // no current file

    write_file("retain_buffer_file", retain_file(kIdentity, kData));
    EXPECT_EQ(tavorin::inspect_retain_directory(".", kExpected, kCrc).restored()->data, kData);

    std::vector<uint8_t> damaged = retain_file(kIdentity, kData);
    // Cuts into the CRC only, 28 to 26 bytes: the data is all there, yet the file must be passed
    // over.
    damaged.resize(damaged.size() - 2);
    write_file("retain_buffer_file", damaged);
    auto state = tavorin::inspect_retain_directory(".", kExpected, kCrc);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(state.restored(), nullptr);
    EXPECT_EQ(state.restored()->path.filename(), "retain_buffer_file.bak");

    std::filesystem::remove("retain_buffer_file.bak");
    // The damaged current file is still there, so this shows it is not used even as a last resort.
    state = tavorin::inspect_retain_directory(".", kExpected, kCrc);
    EXPECT_EQ(state.restored(), nullptr);
    EXPECT_EQ(state.backup.describe(), "missing");
}

TEST(RetainIdentity, HexDigitsPairIntoBytesAndAnOddLastDigitIsDropped) {
    EXPECT_EQ(tavorin::identity_bytes("0a1B"), (std::vector<uint8_t>{0x0A, 0x1B}));
    EXPECT_EQ(tavorin::identity_bytes("ABC"), (std::vector<uint8_t>{0xAB}));
    // Each byte gives two lowercase digits, so 0x0A keeps its leading zero.
    EXPECT_EQ(tavorin::hex_of(std::vector<uint8_t>{0x0A, 0xFF}), "0aff");
}

}  // namespace
