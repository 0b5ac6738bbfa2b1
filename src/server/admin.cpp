// Database administration commands, saving, and the background save.
#include "server/admin.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"
#include "server/persistence.h"
#include "server/server.h"

// A background save.  The event loop owns the record; the thread only
// stores its exit code, and the loop joins it before releasing the record.
struct bgSaveJob {
    std::thread thread;
    bool compaction = false;  // written for the write log, not for slaves
    std::atomic<int> exitCode{BGSAVE_STILL_ACTIVE};
};

namespace {

// What the save thread is given; the thread releases it.
struct BgSaveThreadData {
    char *filename;  // private copy
    sds image;       // the whole file, encoded on the event-loop thread
};

bool hasText(const char *s) { return s && s[0] != '\0'; }

// Body of the save thread: writes the image, releases the data, leaves the
// exit code 0 (saved) or 1 for the cron to find.
void bgSaveThread(BgSaveThreadData *data, bgSaveJob *job) {
    int rc = kvdWriteImage(data->filename, data->image, sdslen(data->image));
    zfree(data->filename);
    sdsfree(data->image);
    zfree(data);
    job->exitCode.store(rc == 0 ? 0 : 1, std::memory_order_release);
}

// Waits for the recorded thread (its exit code stays for the cron) and, when
// forget is set, releases the record.
void joinBackgroundSave(bool forget) {
    bgSaveJob *job = server.bgsavethread;
    if (!job) return;
    if (job->thread.joinable()) job->thread.join();
    if (forget) {
        job->~bgSaveJob();
        zfree(job);
        server.bgsavethread = nullptr;
    }
}

}  // namespace

graphDb *findDatabase(const char *name) {
    if (!name || !server.dbs) return nullptr;
    listIter it;
    listRewind(server.dbs, &it);
    for (listNode *ln; (ln = listNext(&it));) {
        auto *db = static_cast<graphDb *>(listNodeValue(ln));
        if (std::strcmp(db->dbName, name) == 0) return db;
    }
    return nullptr;
}

bool createDatabaseCMD(sds name, sds remarks, korveDbClient *c) {
    if (!name) {
        sdsfree(remarks);
        addReplyErrorText(c, "create database failed");
        return false;
    }
    graphDb *db = graphDbCreate(name);
    if (hasText(remarks)) {
        sdsfree(db->remarks);
        db->remarks = remarks;
    } else {
        sdsfree(remarks);
    }
    listAddNodeTail(server.dbs, db);
    reselectClientsDb(nullptr);
    addReplyOK(c);
    return true;
}

bool dropDatabaseCMD(sds name, korveDbClient *c) {
    graphDb *db = findDatabase(name);
    if (!db) {
        addReplyErrorText(c, "no database found");
        return false;
    }
    listDelNodeByValue(server.dbs, db);
    reselectClientsDb(db);  // before the release: nobody may keep pointing at it
    graphDbFree(db);
    addReplyOK(c);
    return true;
}

bool alterDatabaseCMD(sds name, sds remarks, korveDbClient *c) {
    graphDb *db = findDatabase(name);
    sdsfree(name);
    if (!db) {
        sdsfree(remarks);
        addReplyErrorText(c, "no database found");
        return false;
    }
    sdsfree(db->remarks);
    db->remarks = nullptr;
    if (hasText(remarks))
        db->remarks = remarks;
    else
        sdsfree(remarks);
    addReplyOK(c);
    return true;
}

void useDatabaseCMD(sds name, korveDbClient *c) {
    graphDb *db = findDatabase(name);
    if (!db) {
        addReplyErrorText(c, "no database found");
        return;
    }
    c->db = db;
    addReplyOK(c);
}

void showDBsCMD(korveDbClient *c) {
    sds text = sdsempty();
    listIter it;
    listRewind(server.dbs, &it);
    for (listNode *ln; (ln = listNext(&it));)
        text = sdscatprintf(text, "%s\r\n", static_cast<graphDb *>(listNodeValue(ln))->dbName);
    addReplyINFO(c, text);
}

void showRemarksCMD(sds name, korveDbClient *c) {
    graphDb *db = findDatabase(name);
    if (!db) {
        addReplyErrorText(c, "no database found");
        return;
    }
    addReplyINFO(c, hasText(db->remarks) ? sdsdup(db->remarks) : sdsnew("(no remarks)"));
}

int saveDatabasesNow() {
    if (server.appendonly) return persistenceCompactNow();
    // A background save still writing an older image must not land after
    // this one.
    joinBackgroundSave(false);
    return kvdSave(KORVE_DB_FILE, server.dbs);
}

void saveDBCMD(korveDbClient *c) {
    if (saveDatabasesNow() != 0) {
        addReplyErrorText(c, "save database failed");
        return;
    }
    addReplyOK(c);
}

void shutdownCMD(korveDbClient *c) {
    printLog(LL_INFO, "User requested shutdown, saving DB...");
    if (saveDatabasesNow() == 0) {
        printLog(LL_INFO, "Server exit now, bye bye...");
        std::exit(1);
    }
    printLog(LL_ERROR, "Error trying to save the DB, can't exit");
    addReplyErrorText(c, "save database failed,can't exit");
}

int backgroundSaveStatus() {
    if (!server.bgsavethread) return -1;
    return server.bgsavethread->exitCode.load(std::memory_order_acquire);
}

void reapFinishedBackgroundSave() {
    int status = backgroundSaveStatus();
    if (status != -1 && status != BGSAVE_STILL_ACTIVE) backgroundSaveDoneHandler(status);
}

int rdbSaveBackground(const char *filename) {
    if (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) return 0;

    // Encoded here, between two requests, so the file shows one state of
    // every database even though requests go on while the thread writes.
    sds image = kvdSerialize(server.dbs);
    if (!image) {
        printLog(LL_WARNING, "Background saving error: the databases could not be encoded");
        return 0;
    }
    return startBackgroundImageSave(filename, image, false);
}

int startBackgroundImageSave(const char *filename, sds image, bool compaction) {
    if (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) {
        sdsfree(image);
        return 0;
    }
    if (server.bgsavethread) {
        // Finished but not reaped: replaced by this one.  A compaction's
        // outcome still reaches the log.
        bool compaction = server.bgsavethread->compaction;
        int exitcode = backgroundSaveStatus();
        joinBackgroundSave(true);
        if (compaction) persistenceCompactionDone(exitcode == 0);
    }
    auto *data = static_cast<BgSaveThreadData *>(zmalloc(sizeof(BgSaveThreadData)));
    data->filename = zstrdup(filename);
    data->image = image;

    auto *job = new (zmalloc(sizeof(bgSaveJob))) bgSaveJob();
    job->compaction = compaction;
    try {
        job->thread = std::thread(bgSaveThread, data, job);
    } catch (const std::system_error &) {
        job->~bgSaveJob();
        zfree(job);
        zfree(data->filename);
        sdsfree(data->image);
        zfree(data);
        printLog(LL_WARNING, "Can't create background save thread");
        return 0;
    }
    server.bgsavethread = job;
    printLog(LL_INFO, "Background saving started by thread %lu",
             static_cast<unsigned long>(job->thread.native_handle()));
    return 1;
}

void backgroundSaveDoneHandler(int exitcode) {
    if (exitcode == 0) {
        printLog(LL_INFO, "Background saving terminated with success");
        server.lastsave = std::time(nullptr);
    } else {
        printLog(LL_WARNING, "Background saving error");
    }
    bool compaction = server.bgsavethread && server.bgsavethread->compaction;
    joinBackgroundSave(true);
    if (compaction) persistenceCompactionDone(exitcode == 0);
    if (server.repl && server.repl->updateSlavesWaitingBgsave)
        server.repl->updateSlavesWaitingBgsave(exitcode == 0 ? 1 : 0);
}
