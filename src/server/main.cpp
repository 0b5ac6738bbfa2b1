// korvedb-server: start-up and the event loop.
#include <csignal>

#include "foundation/util.h"
#include "replication/replication.h"
#include "server/config.h"
#include "server/server.h"

int main(int argc, char **argv) {
    // A peer that goes away mid-reply must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    serverSetReplication(replicationHooksTable());
    // The settings come first, as dir moves the folders; then, before
    // anything else logs, the folders a fresh installation lacks.
    loadServerConfig(argc, argv);
    if (enterServerDir() != 0) return 1;
    makeServerFolders();
    printBanner();
    initServer();
    // Every request is a debug line: they go out once per pass of the loop.
    logHoldDebugLines(true);
    loadDataAtStart();
    startAccepting();
    aeMain(server.el);
    aeDeleteEventLoop(server.el);
    return 0;
}
