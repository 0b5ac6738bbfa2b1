// The write log's records, segments and manifest.
#include "persist/writelog.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "foundation/util.h"
#include "foundation/zmalloc.h"

namespace {

// Stores forwarded writes as checksummed records and reads them back. wlogAppendRecord builds a
// record in memory, and a WlogSegment appends bytes to its file, which survive a crash only once
// sync has succeeded. wlogScan checks each record before handing its frame to the callback and
// reports how far the good bytes reach. The manifest functions turn a snapshot name and segment
// numbers into lines of text and back, with an end line that proves the text is whole.
constexpr char MANIFEST_HEADER[] = "KORVEDB-MANIFEST 1";
// Written where the snapshot name is empty, because the reader rejects a snapshot line with
// nothing after its prefix.
constexpr char NO_SNAPSHOT[] = "-";

uint32_t checksum(const char *bytes, size_t len) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt per call.
    while (len > 0) {
        // Each call continues from the sum so far, so 2.5 GiB goes in as steps of 1, 1 and 0.5 GiB
        // with the same result as a single pass.
        uInt step = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes), step);
        bytes += step;
        len -= step;
    }
    return static_cast<uint32_t>(crc);
}

// The checksum's digits at p, or false when they are not 8 lower-case hex
// digits and a line feed.
bool readTrailer(const char *p, uint32_t *crc) {
    // Reads up to 9 bytes without a length check, so the caller must first see that
    // WLOG_TRAILER_LEN bytes are left.
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        char ch = p[i];
        unsigned d;
        if (ch >= '0' && ch <= '9')
            d = static_cast<unsigned>(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            d = static_cast<unsigned>(ch - 'a' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    if (p[8] != '\n') return false;
    *crc = v;
    return true;
}

// Reads errno, so it must run before any call that can change it, such as the close after a failed
// sync in create.
std::string errnoText(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void wlogAppendRecord(sds *buf, const char *text, size_t len, long dbpos, std::string_view params) {
    // Kept as an offset because sdscatlen may move the buffer as it grows. Records already in *buf
    // stay outside this checksum.
    size_t start = sdslen(*buf);
    sds frame = replFrameCreate(text, len, dbpos, params);
    *buf = sdscatlen(*buf, frame, sdslen(frame));
    sdsfree(frame);
    char trailer[WLOG_TRAILER_LEN + 1];
    std::snprintf(trailer, sizeof trailer, "%08" PRIx32 "\n", checksum(*buf + start, sdslen(*buf) - start));
    *buf = sdscatlen(*buf, trailer, WLOG_TRAILER_LEN);
}

WlogScan wlogScan(const char *buf, size_t len, const std::function<bool(const replFrame &)> &apply) {
    WlogScan scan;
    // goodBytes is the read position as well as a result. It moves only after a record was
    // applied, so an early return leaves it at the start of the record that stopped the scan.
    while (scan.goodBytes < len) {
        const char *at = buf + scan.goodBytes;
        size_t left = len - scan.goodBytes;
        replFrame frame{};
        size_t consumed = 0;
        switch (replFrameParse(at, left, WLOG_MAX_TEXT, &frame, &consumed)) {
        case REPL_FRAME_INCOMPLETE:
            scan.end = WlogEnd::cutShort;
            return scan;
        case REPL_FRAME_WRITE:
            break;
        default:  // a keep-alive is never logged: the bytes are not a record
            scan.end = WlogEnd::damaged;
            return scan;
        }
        // With a 50-byte frame and 55 bytes left, only 5 of the 9 trailer bytes exist: the record
        // is cut short, not damaged.
        if (left - consumed < WLOG_TRAILER_LEN) {
            scan.end = WlogEnd::cutShort;
            return scan;
        }
        uint32_t stored;
        if (!readTrailer(at + consumed, &stored) || stored != checksum(at, consumed)) {
            scan.end = WlogEnd::damaged;
            return scan;
        }
        if (!apply(frame)) {
            scan.end = WlogEnd::refused;
            return scan;
        }
        scan.goodBytes += consumed + WLOG_TRAILER_LEN;
        scan.records++;
    }
    return scan;
}

std::string wlogSegmentName(uint64_t n) {
    char name[48];
    // Six digits are a minimum: 7 gives korve-log.000007, while 1234567 keeps all seven digits.
    // Even a 20-digit number fits the array.
    std::snprintf(name, sizeof name, "korve-log.%06" PRIu64, n);
    return name;
}

WlogSegment::~WlogSegment() { close(); }

WlogSegment &WlogSegment::operator=(WlogSegment &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        number_ = other.number_;
        size_ = other.size_;
        // Otherwise other's destructor would close the descriptor that now belongs here.
        other.fd_ = -1;
    }
    return *this;
}

bool WlogSegment::create(const std::string &folder, uint64_t n, std::string *err) {
    close();
    std::string path = folder + "/" + wlogSegmentName(n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = errnoText("Can't create the log segment", path);
        return false;
    }
    // Syncing a file does not make its folder entry durable, so both are synced. The members are
    // set only afterwards, so a failed create leaves the segment closed.
    if (::fsync(fd) != 0 || syncFolder(folder) != 0) {
        *err = errnoText("Can't sync the new log segment", path);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    number_ = n;
    size_ = 0;
    return true;
}

bool WlogSegment::append(const char *bytes, size_t len, std::string *err) {
    while (len > 0) {
        ssize_t n = ::write(fd_, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (n == 0) errno = ENOSPC;
            *err = errnoText("Can't write to the log segment", wlogSegmentName(number_));
            return false;
        }
        // A write may take only part: after 60 of 100 bytes the loop goes on with the other 40.
        bytes += n;
        len -= static_cast<size_t>(n);
        size_ += static_cast<size_t>(n);
    }
    return true;
}

bool WlogSegment::sync(std::string *err) {
    if (::fdatasync(fd_) == 0) return true;
    *err = errnoText("Can't sync the log segment", wlogSegmentName(number_));
    return false;
}

void WlogSegment::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

WlogManifestRead wlogManifestRead(const std::string &path, WlogManifest *out, std::string *err) {
    // Only a missing file is absent. Any other failure goes on to the read, so that an unreadable
    // manifest is not mistaken for none.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return WlogManifestRead::absent;
    size_t len = 0;
    char *text = fileRead(path.c_str(), &len);
    if (!text) {
        *err = "the manifest " + path + " cannot be read";
        return WlogManifestRead::bad;
    }
    std::istringstream in(std::string(text, len));
    zfree(text);

    WlogManifest m;
    std::string line;
    bool header = false, snapshot = false, end = false;
    while (std::getline(in, line)) {
        if (end) {
            header = false;  // nothing may follow the end line
            break;
        }
        if (!header) {
            if (line != MANIFEST_HEADER) break;
            header = true;
        } else if (line.rfind("snapshot ", 0) == 0 && !snapshot && m.segments.empty()) {
            std::string name = line.substr(9);
            if (name.empty() || name.find('/') != std::string::npos) break;
            m.snapshot = name == NO_SNAPSHOT ? "" : name;
            snapshot = true;
        } else if (line.rfind("segment ", 0) == 0 && snapshot) {
            const char *digits = line.c_str() + 8;
            char *stop = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(digits, &stop, 10);
            // strtoull itself would accept leading blanks or a sign, so the first character must
            // be a digit. Overflow shows only in errno, which is why it is cleared before the
            // call.
            if (*digits < '0' || *digits > '9' || *stop != '\0' || errno == ERANGE) break;
            if (!m.segments.empty() && n <= m.segments.back()) break;
            m.segments.push_back(n);
        } else if (line == "end" && snapshot) {
            end = true;
        } else {
            break;
        }
    }
    // Each break above leaves header or end false, as does a text that stops early, so this one
    // test catches them all and *out stays untouched.
    if (!header || !end) {
        *err = "the manifest " + path + " is damaged";
        return WlogManifestRead::bad;
    }
    *out = std::move(m);
    return WlogManifestRead::ok;
}

int wlogManifestWrite(const std::string &path, const WlogManifest &m) {
    std::string text = std::string(MANIFEST_HEADER) + "\nsnapshot " + (m.snapshot.empty() ? NO_SNAPSHOT : m.snapshot) +
                       "\n";
    for (uint64_t n : m.segments) text += "segment " + std::to_string(n) + "\n";
    text += "end\n";
    return fileWrite(path.c_str(), text.data(), text.size());
}
