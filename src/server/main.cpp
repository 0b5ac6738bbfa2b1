// korvedb-server: start-up and the event loop.
#include <csignal>

#include "replication/replication.h"
#include "server/config.h"
#include "server/server.h"

int main(int argc, char **argv) {
    // A peer that goes away mid-reply must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    serverSetReplication(replicationHooksTable());
    // Before anything logs: a fresh installation has neither folder.
    makeServerFolders();
    printBanner();
    loadServerConfig(argc, argv);
    initServer();
    loadDataAtStart();
    startAccepting();
    aeMain(server.el);
    aeDeleteEventLoop(server.el);
    return 0;
}
