// Database administration commands, saving, and the background save.
#include "server/admin.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "persist/kvd.h"
#include "server/db_release.h"
#include "server/listen.h"
#include "server/persistence.h"
#include "server/server.h"

// A background save: a child process that writes the file from its
// copy-on-write view of the databases.  The event loop owns the record and
// reaps the child (waitpid) before releasing it.
struct bgSaveJob {
    pid_t pid = -1;
    bool compaction = false;  // written for the write log, not for slaves
    int exitCode = BGSAVE_STILL_ACTIVE;
};

namespace {

bool hasText(const char *s) { return s && s[0] != '\0'; }

// Records the child's outcome once it has ended: 0 for a clean exit 0, 1
// for anything else (a failed save, a signal).  Waits for it with block.
void pollBackgroundSave(bgSaveJob *job, bool block) {
    if (job->exitCode != BGSAVE_STILL_ACTIVE) return;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(job->pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return;
    job->exitCode = got == job->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// Waits for the recorded child (its exit code stays for the cron) and, when
// forget is set, releases the record.
void joinBackgroundSave(bool forget) {
    bgSaveJob *job = server.bgsavethread;
    if (!job) return;
    pollBackgroundSave(job, true);
    if (forget) {
        zfree(job);
        server.bgsavethread = nullptr;
    }
}

// Closes every socket the child inherited, so that a connection the server
// closes while the child writes ends at once, and a listening port is never
// held by a save.
void closeInheritedSockets() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    int own = ::dirfd(dir);
    while (dirent *e = ::readdir(dir)) {
        int fd = std::atoi(e->d_name);
        struct stat st;
        if (fd > 2 && fd != own && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) ::close(fd);
    }
    ::closedir(dir);
}

constexpr int SAVE_POLL_MS = 10;

// Reaps the save soon after its child ends rather than at the next cron run
// (up to a second later), so that slaves and the write log wait no longer
// than the save itself.  Stops once no save runs, so timers never pile up.
int pollBackgroundSaveTimer(aeEventLoop *, long long, void *) {
    reapFinishedBackgroundSave();
    return backgroundSaveStatus() == BGSAVE_STILL_ACTIVE ? SAVE_POLL_MS : AE_NOMORE;
}

// Body of the child: writes the file and ends with 0 (saved) or 1.  It dies
// with the server, so a killed server never has its file replaced later.
[[noreturn]] void backgroundSaveChild(const char *filename, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    closeInheritedSockets();
    ::_exit(kvdSave(filename, server.dbs) == 0 ? 0 : 1);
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
    releaseDatabaseLater(db);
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
        // Refuse new connections from here on, so that a client finds the
        // server gone rather than taken in by a process on its way out.
        closeListeners();
        std::exit(1);
    }
    printLog(LL_ERROR, "Error trying to save the DB, can't exit");
    addReplyErrorText(c, "save database failed,can't exit");
}

int backgroundSaveStatus() {
    if (!server.bgsavethread) return -1;
    pollBackgroundSave(server.bgsavethread, false);
    return server.bgsavethread->exitCode;
}

void reapFinishedBackgroundSave() {
    int status = backgroundSaveStatus();
    if (status != -1 && status != BGSAVE_STILL_ACTIVE) backgroundSaveDoneHandler(status);
}

int rdbSaveBackground(const char *filename) { return startBackgroundSave(filename, false); }

int startBackgroundSave(const char *filename, bool compaction) {
    if (backgroundSaveStatus() == BGSAVE_STILL_ACTIVE) return 0;
    if (server.bgsavethread) {
        // Finished but not reaped: replaced by this one.  A compaction's
        // outcome still reaches the log.
        bool wasCompaction = server.bgsavethread->compaction;
        int exitcode = backgroundSaveStatus();
        joinBackgroundSave(true);
        if (wasCompaction) persistenceCompactionDone(exitcode == 0);
    }
    // Refused here rather than by the child, so that the caller learns it
    // at once.
    if (!kvdCountersFit(server.dbs)) {
        printLog(LL_WARNING, "Background saving error: the databases could not be encoded");
        return 0;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) backgroundSaveChild(filename, parent);
    if (pid < 0) {
        printLog(LL_WARNING, "Can't create background save process: %s", std::strerror(errno));
        return 0;
    }
    auto *job = new (zmalloc(sizeof(bgSaveJob))) bgSaveJob();
    job->pid = pid;
    job->compaction = compaction;
    server.bgsavethread = job;
    printLog(LL_INFO, "Background saving started by process %ld", static_cast<long>(pid));
    if (server.el) aeCreateTimeEvent(server.el, SAVE_POLL_MS, pollBackgroundSaveTimer, nullptr, nullptr);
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
