// cli_editor: the console's line editor on libedit - prompts, history kept
// in a file, Tab completion, bracketed paste, and Ctrl-C that abandons the
// line - plus the interrupt flag the rest of the client asks.
#pragma once

#include <functional>
#include <string>

#include "cli/cli_complete.h"

typedef struct editline EditLine;
typedef struct history History;

namespace korvecli {

// Makes SIGINT set the interrupt flag instead of ending the process; reads
// and waits are interrupted, not restarted.  Cannot fail.
void installInterruptHandler();
// Whether Ctrl-C was pressed since the last takeInterrupt().
bool interruptPending();
// Clears the flag; returns whether it was set.
bool takeInterrupt();

// The history file: $KORVEDB_HISTORY, else ~/.korvedb_history ("" when
// there is no home folder).
std::string historyPath();

class LineEditor {
public:
    enum class Got {
        Line,         // a typed line
        Block,        // a pasted block (or a recalled statement of several lines): one statement
        Interrupted,  // Ctrl-C: the line was abandoned
        End,          // Ctrl-D on an empty line, or the end of input
    };

    // Edits on the standard streams, loads the history from historyFile (""
    // keeps none) and asks completer for Tab.  Cannot fail: a history file
    // that cannot be read starts empty.
    LineEditor(std::string historyFile, std::function<Completion(const std::string &)> completer);
    ~LineEditor();
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // Shows prompt and reads one line (without its line feed) into *line.
    Got read(const std::string &prompt, std::string *line);
    // Adds a statement to the history and saves the file (mode 0600).
    void remember(const std::string &statement);

private:
    static char *promptOf(EditLine *el);
    static int readChar(EditLine *el, wchar_t *wc);
    static unsigned char onTab(EditLine *el, int ch);
    static unsigned char onInterruptKey(EditLine *el, int ch);
    static unsigned char onPasteStart(EditLine *el, int ch);
    static unsigned char onPasteEnd(EditLine *el, int ch);

    EditLine *el_ = nullptr;    // owned: el_end
    History *hist_ = nullptr;   // owned: history_end
    std::string historyFile_;
    std::function<Completion(const std::string &)> completer_;
    std::string prompt_;
    bool interrupted_ = false;  // the last read ended by Ctrl-C
    bool pasting_ = false;      // between the terminal's paste brackets
    bool pasteEnded_ = false;   // the line just read closed a paste
    std::string paste_;         // lines of the paste so far
};

}  // namespace korvecli
