// writelog: the write log on disk - records (a forwarded-write frame and its
// checksum), the segment files that hold them, reading a segment back, and
// the manifest that names the snapshot and the segments in use.
//
// A record is the frame replication sends for the same write, followed by
// the CRC-32 (zlib's) of the frame's bytes as 8 lower-case hex digits and a
// line feed:
//
//     "$" <length> "," <position> "\r\n" <text> <crc32 hex> "\n"
//
// (or, for a write with parameters, the "%" frame with its parameter block,
// which the checksum covers too), so a log can be read with a text viewer,
// and a record cut short by a crash is told from a damaged one: the first
// lacks bytes, the second has them all but its checksum or its header is
// wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sds.h"
#include "persist/frame.h"

// Bytes after the frame: the checksum's hex digits and the line feed.
inline constexpr size_t WLOG_TRAILER_LEN = 9;
// A record's text is refused above this when reading (the largest request a
// server can be configured to take is far below).
inline constexpr size_t WLOG_MAX_TEXT = size_t{1} << 40;

// Appends the record of len bytes of text that ran on the database at dbpos
// (REPL_NO_DATABASE or >= 0) with its encoded parameters (empty: none) to
// *buf.  Cannot fail.
void wlogAppendRecord(sds *buf, const char *text, size_t len, long dbpos, std::string_view params = {});

// How reading a segment ended.
enum class WlogEnd {
    complete,  // every byte belongs to a good record
    cutShort,  // the last record lacks bytes (a crash in the middle of an append)
    damaged,   // a record has all its bytes but a wrong checksum or header
    refused,   // the caller's apply refused a good record
};

struct WlogScan {
    WlogEnd end = WlogEnd::complete;
    size_t goodBytes = 0;  // bytes of the good records read before the end
    size_t records = 0;    // good records handed to apply
};

// Hands each good record of the len bytes at buf to apply, in order, and
// stops at the first record that is cut short or damaged, or when apply
// returns false.  Cannot fail otherwise.
WlogScan wlogScan(const char *buf, size_t len, const std::function<bool(const replFrame &)> &apply);

// File name (without folder) of segment number n: "korve-log.<n, 6 digits>".
std::string wlogSegmentName(uint64_t n);

// An open segment, appended to at its end.  Owns its descriptor.
class WlogSegment {
public:
    WlogSegment() = default;
    ~WlogSegment();
    WlogSegment(const WlogSegment &) = delete;
    WlogSegment &operator=(const WlogSegment &) = delete;
    // Takes over other's file (closing its own); other is left closed.
    WlogSegment &operator=(WlogSegment &&other) noexcept;

    // Creates segment n in folder, empty (an existing file of that name is
    // emptied: it is never named by a manifest), and syncs the folder so the
    // name survives a crash.  false with *err set when it cannot.
    bool create(const std::string &folder, uint64_t n, std::string *err);
    bool isOpen() const { return fd_ >= 0; }
    uint64_t number() const { return number_; }
    size_t size() const { return size_; }
    // Writes all len bytes at its end.  false with *err set on a failed write;
    // the bytes written before the failure stay counted in size().
    bool append(const char *bytes, size_t len, std::string *err);
    // Makes what was appended durable (fdatasync).  false with *err set.
    bool sync(std::string *err);
    void close();

private:
    int fd_ = -1;
    uint64_t number_ = 0;
    size_t size_ = 0;
};

// The set of files a start loads: a snapshot (a database file, "" for none)
// and the segments replayed after it, oldest first.  Names are relative to
// the data folder.
struct WlogManifest {
    std::string snapshot;
    std::vector<uint64_t> segments;
};

enum class WlogManifestRead { ok, absent, bad };

// Reads the manifest at path into *out.  absent when there is no such file;
// bad (with *err) when it cannot be read or does not have the form
// wlogManifestWrite gives it.
WlogManifestRead wlogManifestRead(const std::string &path, WlogManifest *out, std::string *err);
// Replaces the manifest at path atomically with m (fileWrite: a crash leaves
// the old or the new one).  Returns 0, or -1 (logged).
int wlogManifestWrite(const std::string &path, const WlogManifest &m);
