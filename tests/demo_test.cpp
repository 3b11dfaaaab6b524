// Demo files: what is written reads back, a file cut anywhere keeps its whole records, and
// unsound headers and records are refused or end the file without reading past it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "log.h"

namespace {

// The fields go in the order version, protocol, local player, map CRC, start time; the first test
// checks each by name.
const demo_header HEADER = {DEMO_VERSION, 4, 7, 0xDEADBEEF, 1797868987};

// Owns its bytes, whereas a demo_record's data points into the reader's own buffer, so messages
// can be compared after the reader is gone.
struct message {
    double time;
    std::vector<uint8_t> bytes;
};

// A header and three messages of different sizes, the last the largest allowed.
std::vector<message> sample_messages() {
    std::vector<uint8_t> big(DEMO_MAX_RECORD_BYTES, 0x5A);
    big[0] = 19;
    // Two messages share the time 0.25: equal times must be accepted, and only a time going back
    // ends a file.
    return {{0.0, {15, 1, 2, 3}}, {0.25, {17, 0, 2, 'h', 'i', 0}}, {0.25, {3, 9, 1}}, {61.5, big}};
}

std::vector<uint8_t> file_of(const std::vector<message>& messages, const demo_header& h = HEADER) {
    std::vector<uint8_t> out;
    demo_write_header(h, out);
    // EXPECT, as ASSERT cannot be used in a function that returns a value; a refused message fails
    // the test but the rest are still written.
    for (const message& m : messages) EXPECT_TRUE(demo_write_record(m.time, m.bytes.data(), m.bytes.size(), out));
    return out;
}

// Every record the reader gives, as messages.
std::vector<message> read_all(demo_reader& r) {
    // Reading starts wherever the reader stands, so a second call on the same reader gives nothing
    // without demo_reader_rewind in between.
    std::vector<message> got;
    demo_record rec;
    while (demo_reader_next(r, &rec)) got.push_back({rec.time, {rec.data, rec.data + rec.length}});
    return got;
}

// Overwrites four bytes in place, lowest first: 999 (0x3E7) becomes E7 03 00 00. The caller must
// keep at + 4 within the vector, as nothing is checked here.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

class DemoTest : public testing::Test {
protected:
    // Cut and refused files are the normal case here, so lesser log messages are held back. The
    // level outlives a test, hence the reset in TearDown.
    void SetUp() override { log_set_level(LOG_FATAL); }
    void TearDown() override { log_set_level(LOG_INFO); }
};

TEST_F(DemoTest, WrittenRecordsReadBackWithTheirHeaderAndTimes) {
    const auto messages = sample_messages();
    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_open(r, file_of(messages), &error)) << error;
    EXPECT_EQ(r.header.version, DEMO_VERSION);
    EXPECT_EQ(r.header.protocol, 4);
    EXPECT_EQ(r.header.local_player, 7);
    EXPECT_EQ(r.header.map_crc, 0xDEADBEEFu);
    EXPECT_EQ(r.header.start_unix_seconds, 1797868987);
    // The count, duration and truncated flag must be right straight after opening, before any
    // record has been asked for.
    EXPECT_EQ(r.records, messages.size());
    EXPECT_DOUBLE_EQ(r.duration, 61.5);
    EXPECT_FALSE(r.truncated);
    // The first pass reads from where opening left the reader, the second from where the rewind
    // put it; both must give the same records.
    for (int pass = 0; pass < 2; pass++) {
        auto got = read_all(r);
        ASSERT_EQ(got.size(), messages.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_DOUBLE_EQ(got[i].time, messages[i].time) << i;
            EXPECT_EQ(got[i].bytes, messages[i].bytes) << i;
        }
        // Running out of records at the true end of the file must not count as truncation.
        EXPECT_FALSE(r.truncated);
        demo_reader_rewind(r);
    }
}

TEST_F(DemoTest, HeaderFieldsKeepEveryBitInLittleEndianOrder) {
    // Four different CRC bytes show up any swap, 255 fills a whole byte, and -2 is lost if the
    // start time is read as unsigned or cut short.
    const demo_header h = {DEMO_VERSION, 3, 255, 0x01020304, -2};
    std::vector<uint8_t> b;
    demo_write_header(h, b);
    ASSERT_EQ(b.size(), DEMO_HEADER_BYTES);
    // The version follows the 8 magic bytes, low byte first. The CRC 0x01020304 lies at 12 to 15,
    // so its 4 comes first and its 1 last.
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[12], 4);
    EXPECT_EQ(b[15], 1);
    demo_reader r;
    ASSERT_TRUE(demo_reader_open(r, b, nullptr));
    EXPECT_EQ(r.header.start_unix_seconds, -2);
    EXPECT_EQ(r.header.local_player, 255);
    // A header with nothing after it is a whole file of no records, not a cut one.
    EXPECT_EQ(r.records, 0u);
    EXPECT_FALSE(r.truncated);
    demo_record rec;
    EXPECT_FALSE(demo_reader_next(r, &rec));
}

TEST_F(DemoTest, AFileCutAtEveryByteOfItsLastRecordKeepsTheRecordsBefore) {
    // Small records keep the cut loop short; the last one is cut at each of its bytes.
    const std::vector<message> messages = {{0.0, {18, 1, 2, 3, 4}}, {0.5, {19, 8, 8, 8}}, {1.0, {15, 6, 5, 4, 3, 2, 1}}};
    const auto whole = file_of(messages);
    // Where the last record starts: the file's size less that record's header and its 7 bytes.
    const size_t last = whole.size() - (DEMO_RECORD_HEADER_BYTES + messages.back().bytes.size());
    for (size_t cut = last; cut < whole.size(); cut++) {
        demo_reader r;
        ASSERT_TRUE(demo_reader_open(r, {whole.begin(), whole.begin() + cut}, nullptr)) << cut;
        // A cut exactly at the start of the last record falls between two records, so that file
        // looks complete; each later cut leaves part of a record behind.
        EXPECT_EQ(r.truncated, cut != last) << cut;
        EXPECT_EQ(r.records, 2u) << cut;
        EXPECT_DOUBLE_EQ(r.duration, 0.5) << cut;
        auto got = read_all(r);
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[1].bytes, messages[1].bytes) << cut;
    }
}

TEST_F(DemoTest, UnsoundHeadersAreRefusedWithTheirReason) {
    std::vector<uint8_t> good;
    demo_write_header(HEADER, good);
    // Patches the two version bytes in a copy, so the good header stays usable for the other
    // cases.
    auto with_version = [&](uint16_t v) {
        auto b = good;
        b[8] = (uint8_t)v;
        b[9] = (uint8_t)(v >> 8);
        return b;
    };
    // Wrong magic is reported even when the file is also too short for a header, while 5 correct
    // magic bytes count as a cut header. The "(1)" is the current DEMO_VERSION spelled out, so
    // this text must change with it.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "demo file is empty"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a demo file"},
        {"a map file", {0x20, 0, 0, 0, 0x3F, 0x3F, 0x3F, 0}, "not a demo file"},
        {"magic only", {good.begin(), good.begin() + 8}, "demo file cut short in its header"},
        {"magic cut", {good.begin(), good.begin() + 5}, "demo file cut short in its header"},
        {"header cut", {good.begin(), good.end() - 1}, "demo file cut short in its header"},
        {"newer version", with_version(7), "demo version 7 is newer than this client (1)"},
        {"version 0", with_version(0), "demo version 0 is not a version this client knows"},
    };
    for (const auto& c : cases) {
        demo_reader r;
        std::string error;
        EXPECT_FALSE(demo_reader_open(r, c.bytes, &error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }
}

TEST_F(DemoTest, AnUnsoundRecordEndsTheFileAfterTheRecordsBeforeIt) {
    const std::vector<message> messages = {{1.0, {3, 1, 2}}, {2.0, {4, 1, 1}}, {3.0, {5, 9, 9}}};
    // The second record starts after the file header and the first record, which has 3 bytes. Its
    // time in milliseconds is at this offset and its length 4 bytes on.
    const size_t second = DEMO_HEADER_BYTES + DEMO_RECORD_HEADER_BYTES + 3;
    // 999 ms is just before the first record's 1000 ms. The 4 GiB length would wrap round if added
    // to an offset in 32 bits.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"length past the limit", second + 4, (uint32_t)DEMO_MAX_RECORD_BYTES + 1},
        {"length of 4 GiB", second + 4, 0xFFFFFFFF},
        {"empty record", second + 4, 0},
        {"length past the end", second + 4, 100},
        {"time going back", second, 999},
    };
    for (const auto& c : cases) {
        auto b = file_of(messages);
        put_u32(b, c.at, c.value);
        demo_reader r;
        ASSERT_TRUE(demo_reader_open(r, b, nullptr)) << c.what;
        EXPECT_TRUE(r.truncated) << c.what;
        // The third record is sound but must not be found: reading stops at the first bad one and
        // does not search for a later start.
        EXPECT_EQ(r.records, 1u) << c.what;
        EXPECT_DOUBLE_EQ(r.duration, 1.0) << c.what;
        auto got = read_all(r);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].bytes, messages[0].bytes) << c.what;
    }
}

// A record one byte over the cap whose bytes are all in the file: only the cap stops it.
TEST_F(DemoTest, ARecordOverTheCapEndsTheFileEvenWhenItsBytesAreThere) {
    const std::vector<message> before = {{1.0, {3, 1, 2}}};
    for (const size_t length : {DEMO_MAX_RECORD_BYTES, DEMO_MAX_RECORD_BYTES + 1}) {
        auto b = file_of(before);
        const size_t at = b.size();
        // Built by hand because demo_write_record refuses a record over the cap. The cap itself
        // runs through the same steps, to show that nothing else here stops the reader.
        b.resize(at + DEMO_RECORD_HEADER_BYTES + length, 0x5A);
        // 2000 ms lies between the neighbours' 1000 and 3000, so the order of times cannot be what
        // ends the file.
        put_u32(b, at, 2000);
        put_u32(b, at + 4, (uint32_t)length);
        b[at + DEMO_RECORD_HEADER_BYTES] = 19;
        auto after = file_of({{3.0, {5, 9, 9}}});
        // Only the record of the second file is appended; its header would otherwise be read as a
        // record.
        b.insert(b.end(), after.begin() + DEMO_HEADER_BYTES, after.end());
        demo_reader r;
        ASSERT_TRUE(demo_reader_open(r, b, nullptr)) << length;
        const bool over = length > DEMO_MAX_RECORD_BYTES;
        EXPECT_EQ(r.truncated, over) << length;
        EXPECT_EQ(r.records, over ? 1u : 3u) << length;
        const auto got = read_all(r);
        ASSERT_EQ(got.size(), over ? 1u : 3u) << length;
        if (!over) {
            EXPECT_EQ(got[1].bytes.size(), length);
        }
        size_t count = 0;
        uint32_t last_ms = 0;
        // Takes the bytes after the file header and returns how many of them whole records fill,
        // so over the cap that is just the first record.
        const size_t whole = demo_whole_records(b.data() + DEMO_HEADER_BYTES, b.size() - DEMO_HEADER_BYTES, &count, &last_ms);
        EXPECT_EQ(count, over ? 1u : 3u) << length;
        EXPECT_EQ(whole, over ? DEMO_RECORD_HEADER_BYTES + 3 : b.size() - DEMO_HEADER_BYTES) << length;
        EXPECT_EQ(last_ms, over ? 1000u : 3000u) << length;
    }
}

TEST_F(DemoTest, GarbageAfterAHeaderNeverReadsPastTheBytes) {
    std::vector<uint8_t> b;
    demo_write_header(HEADER, b);
    // A fixed seed gives the same garbage on every run. The product wraps at 32 bits, and bits 16
    // to 23 are taken because the lowest bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (int i = 0; i < 4096; i++) {
        x = x * 1103515245 + 12345;
        b.push_back((uint8_t)(x >> 16));
    }
    demo_reader r;
    ASSERT_TRUE(demo_reader_open(r, b, nullptr));
    size_t count = 0;
    demo_record rec;
    while (demo_reader_next(r, &rec)) {
        ASSERT_GE(rec.data, r.bytes.data());
        ASSERT_LE(rec.data + rec.length, r.bytes.data() + r.bytes.size());
        count++;
    }
    // Opening and stepping must agree on where the sound records end.
    EXPECT_EQ(count, r.records);
    EXPECT_TRUE(r.truncated);
}

TEST_F(DemoTest, TheWriterRefusesWhatNoReaderWouldTake) {
    std::vector<uint8_t> out;
    // A valid pointer, so that in the first call only the length of 0 can be the reason for
    // refusal.
    const uint8_t one = 3;
    std::vector<uint8_t> big(DEMO_MAX_RECORD_BYTES + 1, 1);
    EXPECT_FALSE(demo_write_record(0, &one, 0, out));
    EXPECT_FALSE(demo_write_record(0, big.data(), big.size(), out));
    EXPECT_FALSE(demo_write_record(-0.5, &one, 1, out));
    EXPECT_FALSE(demo_write_record(DEMO_MAX_SECONDS + 1, &one, 1, out));
    // NaN is false in every ordered comparison, so a plain check for below 0 or above the maximum
    // would let it through.
    EXPECT_FALSE(demo_write_record(std::nan(""), &one, 1, out));
    // A refused record must leave nothing behind, not even its header, or later records would be
    // misread.
    EXPECT_TRUE(out.empty());
}

TEST_F(DemoTest, LoadReadsAFileAndNamesWhatIsWrong) {
    const std::string path = testing::TempDir() + "demo_load_test.demo";
    const auto bytes = file_of({{0.5, {17, 1, 2}}});
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the bytes to disk before the reader opens the same path.
    fclose(f);
    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, path.c_str(), &error)) << error;
    EXPECT_EQ(r.records, 1u);
    // Removing the file turns the same path into the missing-file case.
    remove(path.c_str());
    EXPECT_FALSE(demo_reader_load(r, path.c_str(), &error));
    EXPECT_NE(error.find("cannot open demo file"), std::string::npos) << error;
}

}  // namespace
