// cli_shell: the korvedb-cli program - options, the interactive console
// (prompt with the database, line editor, commands, Ctrl-C, reconnection)
// and the runs of -e, -f and piped scripts with their exit status.
#pragma once

namespace korvecli {

// Exit statuses of the program.
inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_FAILED = 1;  // a statement or the connection failed
inline constexpr int CLI_EXIT_USAGE = 2;   // bad options: nothing was connected

// The program on the standard streams.  Returns the exit status.
int cliMain(int argc, char **argv);

}  // namespace korvecli
