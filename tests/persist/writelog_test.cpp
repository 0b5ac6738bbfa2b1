// The write log's files on their own: records read back, told apart when cut
// short or damaged, the manifest's form, and a segment's appends.
#include "persist/writelog.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct Record {
    std::string text;
    long dbpos;
    std::string params = "";  // encoded parameter map; empty for none
};

// Records that a header parser could take for something else: framing
// bytes in the text, an empty text, no database; the last one has a
// parameter block, so that its bytes are among those cut and damaged below.
const std::vector<Record> kRecords = {
    {"CREATE (:A {s:'$3,0\r\nx'})", 0},
    {"", REPL_NO_DATABASE},
    {"MATCH (n) SET n.v = $v", 12, "\x82\xa1v\xa3$1\n\xa1w\xc3"},
};

std::string encode(const std::vector<Record> &records, std::vector<size_t> *ends = nullptr) {
    sds buf = sdsempty();
    for (const Record &r : records) {
        wlogAppendRecord(&buf, r.text.data(), r.text.size(), r.dbpos, r.params);
        if (ends) ends->push_back(sdslen(buf));
    }
    std::string out(buf, sdslen(buf));
    sdsfree(buf);
    return out;
}

std::vector<Record> readBack(const std::string &log, WlogScan *scan, size_t refuseAt = SIZE_MAX) {
    std::vector<Record> got;
    *scan = wlogScan(log.data(), log.size(), [&](const replFrame &f) {
        if (got.size() == refuseAt) return false;
        got.push_back({std::string(f.text, f.len), f.dbpos, std::string(f.params)});
        return true;
    });
    return got;
}

TEST(WriteLogRecords, AreTheReplicationFrameWithAChecksumAndReadBackInOrder) {
    korvetest::MemoryBaseline memory;
    std::vector<size_t> ends;
    std::string log = encode(kRecords, &ends);
    // The frame replication sends, then zlib's CRC-32 of it in hex.
    std::string frame = "$" + std::to_string(kRecords[0].text.size()) + ",0\r\n" + kRecords[0].text;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lx\n", crc32(0, reinterpret_cast<const Bytef *>(frame.data()), frame.size()));
    EXPECT_EQ(log.substr(0, ends[0]), frame + crc);

    WlogScan scan;
    std::vector<Record> got = readBack(log, &scan);
    EXPECT_EQ(scan.end, WlogEnd::complete);
    EXPECT_EQ(scan.goodBytes, log.size());
    ASSERT_EQ(got.size(), kRecords.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].text, kRecords[i].text);
        EXPECT_EQ(got[i].dbpos, kRecords[i].dbpos);
        EXPECT_EQ(got[i].params, kRecords[i].params);
    }
    readBack("", &scan);
    EXPECT_EQ(scan.end, WlogEnd::complete);
    memory.expectBalanced();
}

TEST(WriteLogRecords, EveryCutInsideTheLastRecordIsACutTail) {
    std::vector<size_t> ends;
    std::string log = encode(kRecords, &ends);
    for (size_t len = ends[1] + 1; len < log.size(); len++) {
        WlogScan scan;
        std::vector<Record> got = readBack(log.substr(0, len), &scan);
        EXPECT_EQ(scan.end, WlogEnd::cutShort) << len;
        EXPECT_EQ(scan.goodBytes, ends[1]) << len;
        EXPECT_EQ(got.size(), 2u) << len;
    }
}

TEST(WriteLogRecords, AChangedByteAnywhereInARecordIsDamage) {
    std::vector<size_t> ends;
    std::string log = encode(kRecords, &ends);
    // Every byte of the last record: header, text, parameters, checksum, line feed.  No
    // change may pass as a good record (a longer length may only look like a
    // cut tail: its bytes run past the end).
    for (size_t at = ends[1]; at < ends[2]; at++) {
        for (char to : {'0', '9', 'f', '\n', '$'}) {
            std::string bad = log;
            if (bad[at] == to) continue;
            bad[at] = to;
            WlogScan scan;
            readBack(bad, &scan);
            EXPECT_NE(scan.end, WlogEnd::complete) << "byte " << at << " -> " << to;
            EXPECT_LE(scan.goodBytes, ends[1]) << "byte " << at << " -> " << to;
        }
    }
    // Bytes the log never holds between records.
    for (const std::string &junk : {std::string("\n"), std::string("#6\r\nPING\r\n"), std::string("x")}) {
        WlogScan scan;
        std::vector<Record> got = readBack(log.substr(0, ends[0]) + junk + log.substr(ends[0]), &scan);
        EXPECT_EQ(scan.end, WlogEnd::damaged) << junk;
        EXPECT_EQ(scan.goodBytes, ends[0]);
        EXPECT_EQ(got.size(), 1u);
    }
}

TEST(WriteLogRecords, ARecordTheCallerRefusesEndsTheScanBeforeIt) {
    std::vector<size_t> ends;
    std::string log = encode(kRecords, &ends);
    WlogScan scan;
    std::vector<Record> got = readBack(log, &scan, 1);
    EXPECT_EQ(scan.end, WlogEnd::refused);
    EXPECT_EQ(scan.records, 1u);
    EXPECT_EQ(scan.goodBytes, ends[0]);
}

class WriteLogFiles : public ::testing::Test {
protected:
    korvetest::ScopedWorkDir dir_;
    std::string manifest_ = dir_.data() + "/korve.manifest";
};

TEST_F(WriteLogFiles, ManifestRoundTripsAndAbsentIsToldFromDamaged) {
    WlogManifest got;
    std::string err;
    EXPECT_EQ(wlogManifestRead(manifest_, &got, &err), WlogManifestRead::absent);
    for (const WlogManifest &m : {WlogManifest{"", {}}, WlogManifest{"korve.kvd", {3, 4, 17}},
                                  WlogManifest{"korve-next.kvd", {1}}}) {
        ASSERT_EQ(wlogManifestWrite(manifest_, m), 0);
        ASSERT_EQ(wlogManifestRead(manifest_, &got, &err), WlogManifestRead::ok) << err;
        EXPECT_EQ(got.snapshot, m.snapshot);
        EXPECT_EQ(got.segments, m.segments);
    }
}

TEST_F(WriteLogFiles, ManifestsOfAnyOtherFormAreDamaged) {
    const char *const texts[] = {
        "",
        "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\nsegment 1\n",            // no end: cut short
        "KORVEDB-MANIFEST 2\nsnapshot korve.kvd\nend\n",                  // another version
        "KORVEDB-MANIFEST 1\nsegment 1\nsnapshot korve.kvd\nend\n",       // segment before the snapshot
        "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\nsegment 2\nsegment 2\nend\n",  // not ascending
        "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\nsegment 1x\nend\n",
        "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\nsegment -1\nend\n",
        "KORVEDB-MANIFEST 1\nsnapshot ../x.kvd\nend\n",                   // outside the data folder
        "KORVEDB-MANIFEST 1\nsnapshot korve.kvd\nend\nsegment 3\n",       // after the end
        "KORVEDB-MANIFEST 1\nsnapshot a\nsnapshot b\nend\n",
    };
    for (const char *text : texts) {
        korvetest::writeFile(manifest_, text);
        WlogManifest got;
        std::string err;
        EXPECT_EQ(wlogManifestRead(manifest_, &got, &err), WlogManifestRead::bad) << text;
        EXPECT_NE(err.find("manifest"), std::string::npos);
    }
}

TEST_F(WriteLogFiles, SegmentAppendsAtItsEndAndANewOneStartsEmpty) {
    std::string err;
    {
        WlogSegment seg;
        ASSERT_TRUE(seg.create(dir_.data(), 7, &err)) << err;
        ASSERT_TRUE(seg.append("abc", 3, &err));
        ASSERT_TRUE(seg.append("de", 2, &err));
        ASSERT_TRUE(seg.sync(&err));
        EXPECT_EQ(seg.size(), 5u);
        EXPECT_EQ(seg.number(), 7u);
    }
    EXPECT_EQ(korvetest::readFile(dir_.data() + "/" + wlogSegmentName(7)), "abcde");
    EXPECT_EQ(wlogSegmentName(7), "korve-log.000007");

    WlogSegment again;
    ASSERT_TRUE(again.create(dir_.data(), 7, &err));
    EXPECT_EQ(korvetest::readFile(dir_.data() + "/" + wlogSegmentName(7)), "");
    WlogSegment nowhere;
    EXPECT_FALSE(nowhere.create(dir_.data() + "/missing", 1, &err));
    EXPECT_NE(err.find("korve-log.000001"), std::string::npos);
}

}  // namespace
