// The write log of the server: start-up load, group commit, compaction.
#include "server/persistence.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/status.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"
#include "persist/writelog.h"
#include "protocol/wire.h"
#include "server/admin.h"
#include "server/config.h"
#include "server/server.h"

namespace {

constexpr const char *SNAPSHOT_NAME = "korve.kvd";
// The name korve-next.kvd is linked under before it replaces korve.kvd.
constexpr const char *LINK_TEMP = "korve.kvd.link-tmp";
// Seconds before a failed background compaction is tried again.
constexpr time_t COMPACTION_RETRY_SECONDS = 10;

// State of the log; belongs to the event-loop thread.
struct LogState {
    WlogSegment segment;      // the segment being appended to
    WlogManifest manifest;    // as it is on disk
    sds pending = nullptr;    // records of this pass not yet written
    size_t lastRecordAt = 0;  // offset of the newest record in pending
    bool unsynced = false;    // written but not synced (everysec, no)
    time_t lastSync = 0;
    size_t logBytes = 0;      // bytes of every segment the manifest names
    size_t snapshotBytes = 0; // size of the snapshot at the last load or compaction
    uint64_t nextSegment = 1;
    bool compacting = false;  // a background compaction runs
    uint64_t compactionFirst = 0;  // first segment written after its image
    time_t lastCompaction = 0;
    int lastCompactionOk = -1;     // -1 none yet, 0 failed, 1 succeeded
    unsigned long long records = 0;  // logged since the start
    unsigned long long syncs = 0;    // syncs of a segment since the start
    time_t retryAfter = 0;
};

LogState g_log;

std::string dataPath(const std::string &name) { return std::string(KORVE_DATA_DIR) + "/" + name; }

size_t fileSize(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Ends the process here when the debug setting names this point (crash
// tests stop the server at the steps between which a crash must be safe).
// debug-kill-skip counts the passes through the point that are let go.
bool debugKillDue(const char *point) {
    if (!server.debugKillAt || std::strcmp(server.debugKillAt, point) != 0) return false;
    return server.debugKillSkip-- <= 0;
}
void debugKill(const char *point) {
    printLog(LL_WARNING, "debug-kill-at %s: killing the server", point);
    ::raise(SIGKILL);
}
void debugKillPoint(const char *point) {
    if (debugKillDue(point)) debugKill(point);
}

[[noreturn]] void logWriteFailed(const std::string &err) {
    printLog(LL_ERROR, "%s; exiting, so that no write is acknowledged that is not in the log", err.c_str());
    std::exit(1);
}

// Writes the pending records to the segment; with sync, makes them durable.
void flushPending(bool sync) {
    std::string err;
    size_t len = g_log.pending ? sdslen(g_log.pending) : 0;
    if (len > 0) {
        if (debugKillDue("append")) {
            // What this pass logged reaches the file up to the middle of its
            // last record, as in a crash in the middle of the write.
            g_log.segment.append(g_log.pending, g_log.lastRecordAt + (len - g_log.lastRecordAt) / 2, &err);
            debugKill("append");
        }
        if (!g_log.segment.append(g_log.pending, len, &err)) logWriteFailed(err);
        g_log.logBytes += len;
        g_log.pending = sdscpylen(g_log.pending, "", 0);  // keeps its room
        g_log.unsynced = true;
    }
    if (sync && g_log.unsynced) {
        if (!g_log.segment.sync(&err)) logWriteFailed(err);
        g_log.syncs++;
        g_log.unsynced = false;
        g_log.lastSync = std::time(nullptr);
    }
}

// Adds the record of text that ran on position dbpos, with its encoded
// parameters, to this pass's records.
void appendRecord(const char *text, size_t len, long dbpos, std::string_view params = {}) {
    g_log.lastRecordAt = sdslen(g_log.pending);
    wlogAppendRecord(&g_log.pending, text, len, dbpos, params);
    g_log.records++;
}

// Starts segment number nextSegment and names it in the manifest after the
// current ones.  false (logged; the old segment stays in use) when it cannot.
bool rotateSegment() {
    flushPending(true);
    WlogSegment next;
    std::string err;
    uint64_t n = g_log.nextSegment;
    if (!next.create(KORVE_DATA_DIR, n, &err)) {
        printLog(LL_WARNING, "%s", err.c_str());
        return false;
    }
    WlogManifest m = g_log.manifest;
    m.segments.push_back(n);
    if (wlogManifestWrite(KORVE_MANIFEST_FILE, m) != 0) {
        next.close();
        ::unlink(dataPath(wlogSegmentName(n)).c_str());
        return false;
    }
    g_log.manifest = std::move(m);
    g_log.nextSegment = n + 1;
    g_log.segment = std::move(next);  // closes the old one
    return true;
}

// Removes the segments named in old but not in the manifest now in use.
void removeUnnamedSegments(const WlogManifest &old) {
    for (uint64_t n : old.segments)
        if (std::find(g_log.manifest.segments.begin(), g_log.manifest.segments.end(), n) ==
            g_log.manifest.segments.end())
            ::unlink(dataPath(wlogSegmentName(n)).c_str());
    syncFolder(KORVE_DATA_DIR);
}

size_t namedLogBytes() {
    size_t total = 0;
    for (uint64_t n : g_log.manifest.segments) total += fileSize(dataPath(wlogSegmentName(n)));
    return total;
}

// The complete snapshot `name` (in the data folder) holds every write before
// segment `first`: the manifest moves to it and the segments from first on,
// then it becomes the database file.  Returns 0, or -1 (logged) with the
// manifest on disk naming a loadable set.
int adoptSnapshot(const std::string &name, uint64_t first) {
    WlogManifest old = g_log.manifest;
    WlogManifest m;
    m.snapshot = name;
    for (uint64_t n : old.segments)
        if (n >= first) m.segments.push_back(n);
    if (name != SNAPSHOT_NAME) {
        if (wlogManifestWrite(KORVE_MANIFEST_FILE, m) != 0) return -1;
        g_log.manifest = m;
        debugKillPoint("rename");
        // Linked, not renamed: both names hold the snapshot until the
        // manifest names the database file.
        std::string link = dataPath(LINK_TEMP);
        ::unlink(link.c_str());
        if (::link(dataPath(name).c_str(), link.c_str()) != 0 ||
            ::rename(link.c_str(), dataPath(SNAPSHOT_NAME).c_str()) != 0) {
            printLog(LL_WARNING, "Can't make %s the database file: %s", name.c_str(), std::strerror(errno));
            ::unlink(link.c_str());
            removeUnnamedSegments(old);
            return -1;
        }
        syncFolder(KORVE_DATA_DIR);
        debugKillPoint("promote");
        m.snapshot = SNAPSHOT_NAME;
    }
    if (wlogManifestWrite(KORVE_MANIFEST_FILE, m) != 0) {
        removeUnnamedSegments(old);
        return -1;
    }
    g_log.manifest = m;
    if (name != SNAPSHOT_NAME) ::unlink(dataPath(name).c_str());
    removeUnnamedSegments(old);
    g_log.snapshotBytes = fileSize(dataPath(SNAPSHOT_NAME));
    g_log.logBytes = namedLogBytes();
    return 0;
}

// A snapshot the manifest still names as korve-next.kvd (a compaction that
// stopped between its manifests) becomes the database file before a new
// compaction writes korve-next.kvd again.  false (logged) when it cannot.
bool finishPendingSnapshot() {
    return g_log.manifest.snapshot != KORVE_NEXT_SNAPSHOT || adoptSnapshot(KORVE_NEXT_SNAPSHOT, 0) == 0;
}

void compactionFinished(bool ok) {
    g_log.lastCompaction = std::time(nullptr);
    g_log.lastCompactionOk = ok ? 1 : 0;
    if (!ok) g_log.retryAfter = g_log.lastCompaction + COMPACTION_RETRY_SECONDS;
}

// Waits for a background compaction and finishes it, so that a compaction
// or reset that follows starts from the set it leaves.
void settleCompaction() {
    if (!g_log.compacting) return;
    while (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) ::usleep(1000);
    reapFinishedBackgroundSave();
}

// --- loading ------------------------------------------------------------------

// Runs one record on the replay client, binding its parameters as the live
// request did; false when its position does not exist or its parameters
// do not decode.
bool replayRecord(korveDbClient *replay, const replFrame &frame) {
    if (!selectFramePosition(replay, frame.dbpos)) {
        printLog(LL_ERROR, "A log record names database position %ld, which does not exist", frame.dbpos);
        return false;
    }
    ParamMap values;
    if (!frame.params.empty()) {
        auto decoded = decodeParams(frame.params);
        if (auto *e = std::get_if<KorveError>(&decoded)) {
            printLog(LL_ERROR, "A log record's parameters cannot be read: %s", e->message.c_str());
            return false;
        }
        values = std::move(std::get<ParamMap>(decoded));
    }
    RequestParams params{values, frame.params};
    sds text = sdsnewlen(frame.text, frame.len);
    runRequestText(replay, text, frame.params.empty() ? nullptr : &params);
    sdsfree(text);
    return true;
}

[[noreturn]] void stopStart(const std::string &why) {
    printLog(LL_ERROR, "%s. The start is stopped; no file has been changed.", why.c_str());
    std::exit(1);
}

// Removes log files of this server that the manifest does not name:
// leftovers of a crash between two steps.  Without a manifest (haveManifest
// false) only an empty segment can be such a leftover (a crash before the
// first manifest); a snapshot or a segment with records then stops the
// start, as they may be all there is of the data.
void removeStrayFiles(bool haveManifest) {
    DIR *dir = ::opendir(KORVE_DATA_DIR);
    if (!dir) return;
    const std::string prefix = "korve-log.";
    std::vector<std::string> strays;
    std::string orphan;
    for (dirent *e; (e = ::readdir(dir));) {
        std::string name = e->d_name;
        bool stray = false;
        if (name == KORVE_NEXT_SNAPSHOT) {
            stray = g_log.manifest.snapshot != name;
            if (!haveManifest) orphan = name;
        } else if (name == LINK_TEMP) {
            stray = true;  // a link that a crash left
        } else if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
                   name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            uint64_t n = std::strtoull(name.c_str() + prefix.size(), nullptr, 10);
            const auto &segs = g_log.manifest.segments;
            stray = std::find(segs.begin(), segs.end(), n) == segs.end();
            if (!haveManifest && fileSize(dataPath(name)) > 0) orphan = name;
        }
        if (stray) strays.push_back(name);
    }
    ::closedir(dir);
    if (!orphan.empty())
        stopStart(orphan + " holds data but there is no manifest; restore " + KORVE_MANIFEST_FILE +
                  " or move the log files away");
    for (const std::string &name : strays) {
        printLog(LL_INFO, "Removing %s, left over and named by no manifest", name.c_str());
        ::unlink(dataPath(name).c_str());
    }
    removeWriteLeftovers(dataPath(KORVE_NEXT_SNAPSHOT).c_str());
    removeWriteLeftovers(KORVE_MANIFEST_FILE);
}

// Keeps the files of a damaged set under other names: the new snapshot will
// replace them, and an operator may want what lies past the damage.
void keepDamagedSetAside() {
    std::string suffix = ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (!g_log.manifest.snapshot.empty()) {
        std::string from = dataPath(g_log.manifest.snapshot);
        ::link(from.c_str(), (from + suffix).c_str());
    }
    for (uint64_t n : g_log.manifest.segments) {
        std::string from = dataPath(wlogSegmentName(n));
        ::link(from.c_str(), (from + suffix).c_str());
    }
    printLog(LL_WARNING, "The files of the damaged log are kept with the suffix %s", suffix.c_str());
}

// Replays every segment of the manifest into server.dbs.  Returns true when
// a damaged record was passed over (log-load-damaged); ends the process
// when one is found without it.
bool replaySegments() {
    auto *replay = static_cast<korveDbClient *>(zcalloc(sizeof(korveDbClient)));
    replay->fd = -1;
    replay->flags = CLIENT_MASTER;  // its replies are consumed
    replay->reply = listCreate();
    bool damaged = false;
    size_t total = 0;
    auto started = std::chrono::steady_clock::now();
    for (uint64_t n : g_log.manifest.segments) {
        std::string name = wlogSegmentName(n);
        size_t len = 0;
        char *buf = fileRead(dataPath(name).c_str(), &len);
        if (!buf && ::access(dataPath(name).c_str(), F_OK) != 0)
            stopStart("The log segment " + name + " named by the manifest is missing");
        if (!buf) stopStart("The log segment " + name + " cannot be read");
        WlogScan scan = wlogScan(buf, len, [&](const replFrame &f) { return replayRecord(replay, f); });
        zfree(buf);
        total += scan.records;
        if (scan.end == WlogEnd::cutShort) {
            printLog(LL_WARNING, "The log segment %s ends in a record cut short; %zu bytes dropped after %zu records",
                     name.c_str(), len - scan.goodBytes, scan.records);
        } else if (scan.end != WlogEnd::complete) {
            std::string what = "The log segment " + name + " is damaged at byte " + std::to_string(scan.goodBytes) +
                               " (after " + std::to_string(scan.records) + " good records)";
            if (!server.logLoadDamaged) stopStart(what + "; set log-load-damaged yes to load the log up to it");
            printLog(LL_WARNING, "%s; loaded up to it (log-load-damaged)", what.c_str());
            damaged = true;
            break;  // the records after it may depend on the lost one
        }
    }
    listRelease(replay->reply);
    zfree(replay);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printLog(LL_INFO, "Log replayed: %zu records in %.3f s", total, seconds);
    return damaged;
}

// Loads the set a manifest names.  Returns true when the log was damaged
// and loaded up to the damage.
bool loadManifestSet() {
    if (!g_log.manifest.snapshot.empty()) {
        std::string path = dataPath(g_log.manifest.snapshot);
        if (::access(path.c_str(), F_OK) != 0)
            stopStart("The snapshot " + g_log.manifest.snapshot + " named by the manifest is missing");
        if (kvdLoadFile(path.c_str(), server.dbs) != KVD_LOAD_OK)
            stopStart("The snapshot " + g_log.manifest.snapshot + " named by the manifest cannot be loaded");
        printLog(LL_INFO, "DB loaded from disk");
    }
    bool damaged = replaySegments();
    for (uint64_t n : g_log.manifest.segments) g_log.nextSegment = std::max(g_log.nextSegment, n + 1);
    return damaged;
}

// Writes every database into the next snapshot and adopts it with the
// segments from `first` on.  Returns 0 or -1 (logged).
int writeAndAdoptSnapshot(uint64_t first) {
    if (kvdSave(dataPath(KORVE_NEXT_SNAPSHOT).c_str(), server.dbs) != 0) return -1;
    debugKillPoint("compaction");
    return adoptSnapshot(KORVE_NEXT_SNAPSHOT, first);
}

}  // namespace

void persistenceLoadAtStart() {
    std::string err;
    bool damaged = false;
    bool present = false;
    switch (wlogManifestRead(KORVE_MANIFEST_FILE, &g_log.manifest, &err)) {
    case WlogManifestRead::bad:
        stopStart("The log cannot be loaded: " + err);
    case WlogManifestRead::absent:
        g_log.manifest = WlogManifest{};
        loadDatabaseFileAtStart();
        if (::access(KORVE_DB_FILE, F_OK) == 0) g_log.manifest.snapshot = SNAPSHOT_NAME;
        break;
    case WlogManifestRead::ok:
        present = true;
        damaged = loadManifestSet();
        break;
    }
    removeStrayFiles(present);
    g_log.snapshotBytes = g_log.manifest.snapshot.empty() ? 0 : fileSize(dataPath(g_log.manifest.snapshot));
    g_log.logBytes = namedLogBytes();

    if (damaged) keepDamagedSetAside();
    if (!server.appendonly) {
        // The log is folded into the database file, which from now on is
        // saved as save-strategy says.
        if (present && (writeAndAdoptSnapshot(UINT64_MAX) != 0 || ::unlink(KORVE_MANIFEST_FILE) != 0))
            stopStart("The log could not be folded into the database file");
        persistenceEnsureDatabase();
        return;
    }
    if (!finishPendingSnapshot()) stopStart("The snapshot of the last compaction could not become the database file");
    g_log.pending = sdsempty();
    if (!rotateSegment()) stopStart("The log cannot be started");
    persistenceEnsureDatabase();
    if (damaged && persistenceCompactNow() != 0) stopStart("The loaded data could not be written to a new snapshot");
}

void persistenceLogWrite(korveDbClient *c, const char *text, size_t len, bool replayable, std::string_view params) {
    if (!server.appendonly || !g_log.segment.isOpen()) return;
    if (!replayable) {
        if (persistenceCompactNow() == 0) return;
        printLog(LL_WARNING, "A write that may not replay alike is logged as text: the snapshot failed");
    }
    appendRecord(text, len, listFirstIndex(server.dbs, c->db), params);
}

void persistenceEnsureDatabase() {
    if (listLength(server.dbs) > 0) return;
    listAddNodeTail(server.dbs, graphDbCreate(sdsnew("default")));
    // Logged like a client's CREATE DATABASE: the records after it are
    // relative to a list that holds it, while the snapshot may not.
    static const char create[] = "CREATE DATABASE default";
    if (server.appendonly && g_log.segment.isOpen())
        appendRecord(create, sizeof create - 1, REPL_NO_DATABASE);
}

void persistenceBeforeSleep() {
    if (!server.appendonly || !g_log.segment.isOpen()) return;
    flushPending(server.appendfsync == APPENDFSYNC_ALWAYS);
}

bool persistenceHoldsReplies() {
    return server.appendonly && g_log.pending && sdslen(g_log.pending) > 0;
}

void persistenceCron() {
    if (!server.appendonly || !g_log.segment.isOpen()) return;
    time_t now = std::time(nullptr);
    if (server.appendfsync == APPENDFSYNC_EVERYSEC && g_log.unsynced && now > g_log.lastSync) flushPending(true);

    if (g_log.compacting || now < g_log.retryAfter || server.autoRewritePercentage <= 0) return;
    if (g_log.logBytes < server.autoRewriteMinSize) return;
    if (g_log.logBytes * 100 < g_log.snapshotBytes * static_cast<size_t>(server.autoRewritePercentage)) return;
    if (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) return;  // a save for slaves: later

    printLog(LL_INFO, "Log of %zu bytes over a snapshot of %zu bytes: compacting", g_log.logBytes,
             g_log.snapshotBytes);
    if (!finishPendingSnapshot() || !rotateSegment()) {
        compactionFinished(false);
        return;
    }
    // The snapshot is the state now, between two requests: it holds every
    // write logged before the new segment and none of those in it.
    if (!startBackgroundSave(dataPath(KORVE_NEXT_SNAPSHOT).c_str(), true)) {
        compactionFinished(false);
        return;
    }
    g_log.compacting = true;
    g_log.compactionFirst = g_log.segment.number();
}

void persistenceCompactionDone(bool ok) {
    g_log.compacting = false;
    if (ok) {
        debugKillPoint("compaction");
        ok = adoptSnapshot(KORVE_NEXT_SNAPSHOT, g_log.compactionFirst) == 0;
    } else {
        ::unlink(dataPath(KORVE_NEXT_SNAPSHOT).c_str());
    }
    printLog(ok ? LL_INFO : LL_WARNING, ok ? "Log compacted" : "Log compaction failed");
    compactionFinished(ok);
}

bool persistenceCompacting() { return g_log.compacting; }

int persistenceCompactNow() {
    settleCompaction();
    int rc = finishPendingSnapshot() && rotateSegment() ? writeAndAdoptSnapshot(g_log.segment.number()) : -1;
    compactionFinished(rc == 0);
    return rc;
}

void persistenceBeforeSnapshotReplaced() {
    if (!server.appendonly || !g_log.segment.isOpen()) return;
    settleCompaction();
    if (rotateSegment()) adoptSnapshot(SNAPSHOT_NAME, g_log.segment.number());
}

void persistenceRelease() {
    settleCompaction();
    sdsfree(g_log.pending);
    g_log = LogState{};
}

sds persistenceInfo() {
    static const char *const fsyncNames[] = {"always", "everysec", "no"};
    static const char *const outcome[] = {"none", "failed", "ok"};
    sds s = sdsempty();
    s = sdscatprintf(s, "appendonly:%s\r\n", server.appendonly ? "yes" : "no");
    s = sdscatprintf(s, "appendfsync:%s\r\n", fsyncNames[server.appendfsync]);
    s = sdscatprintf(s, "log_bytes:%zu\r\n", g_log.logBytes + (g_log.pending ? sdslen(g_log.pending) : 0));
    s = sdscatprintf(s, "log_segments:%zu\r\n", g_log.manifest.segments.size());
    s = sdscatprintf(s, "log_records:%llu\r\n", g_log.records);
    s = sdscatprintf(s, "log_syncs:%llu\r\n", g_log.syncs);
    s = sdscatprintf(s, "snapshot_bytes:%zu\r\n", g_log.snapshotBytes);
    s = sdscatprintf(s, "compaction_running:%d\r\n", g_log.compacting ? 1 : 0);
    s = sdscatprintf(s, "last_compaction_time:%lld\r\n", static_cast<long long>(g_log.lastCompaction));
    s = sdscatprintf(s, "last_compaction_status:%s\r\n", outcome[g_log.lastCompactionOk + 1]);
    return s;
}
