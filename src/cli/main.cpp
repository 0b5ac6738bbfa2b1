// korvedb-cli: the interactive console client.
#include "cli/cli_shell.h"

int main(int argc, char **argv) { return korvecli::cliMain(argc, argv); }
