// The console's line editor.
#include "cli/cli_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace korvecli {

namespace {

volatile sig_atomic_t interruptFlag = 0;

void onInterrupt(int) { interruptFlag = 1; }

// The terminal sends what is pasted between these two, so that a pasted
// block can be told from typed lines.
constexpr const char *PASTE_ON = "\033[?2004h";
constexpr const char *PASTE_OFF = "\033[?2004l";

}  // namespace

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    sigaction(SIGINT, &sa, nullptr);
}

bool interruptPending() { return interruptFlag != 0; }

bool takeInterrupt() {
    bool was = interruptFlag != 0;
    interruptFlag = 0;
    return was;
}

std::string historyPath() {
    if (const char *env = getenv("KORVEDB_HISTORY"); env && *env) return env;
    if (const char *home = getenv("HOME"); home && *home) return std::string(home) + "/.korvedb_history";
    return "";
}

LineEditor::LineEditor(std::string historyFile, std::function<Completion(const std::string &)> completer)
    : historyFile_(std::move(historyFile)), completer_(std::move(completer)) {
    el_ = el_init("korvedb-cli", stdin, stdout, stderr);
    hist_ = history_init();
    HistEvent ev;
    history(hist_, &ev, H_SETSIZE, 1000);
    history(hist_, &ev, H_SETUNIQUE, 1);
    if (!historyFile_.empty()) history(hist_, &ev, H_LOAD, historyFile_.c_str());
    el_set(el_, EL_CLIENTDATA, this);
    el_set(el_, EL_EDITOR, "emacs");
    el_set(el_, EL_HIST, history, hist_);
    el_set(el_, EL_PROMPT, &LineEditor::promptOf);
    el_set(el_, EL_GETCFN, &LineEditor::readChar);
    el_set(el_, EL_ADDFN, "korve-complete", "complete a name", &LineEditor::onTab);
    el_set(el_, EL_BIND, "^I", "korve-complete", nullptr);
    el_set(el_, EL_ADDFN, "korve-paste-start", "start of a paste", &LineEditor::onPasteStart);
    el_set(el_, EL_BIND, "\033[200~", "korve-paste-start", nullptr);
    el_set(el_, EL_ADDFN, "korve-paste-end", "end of a paste", &LineEditor::onPasteEnd);
    el_set(el_, EL_BIND, "\033[201~", "korve-paste-end", nullptr);
    // While a line is edited Ctrl-C is a key that abandons it (the signal
    // stays for the time a query runs).
    el_set(el_, EL_SETTY, "-d", "-isig", nullptr);
    el_set(el_, EL_ADDFN, "korve-interrupt", "abandon the line", &LineEditor::onInterruptKey);
    el_set(el_, EL_BIND, "^C", "korve-interrupt", nullptr);
    el_source(el_, nullptr);  // the user's ~/.editrc, as other libedit programs read it
    fputs(PASTE_ON, stdout);
    fflush(stdout);
}

LineEditor::~LineEditor() {
    fputs(PASTE_OFF, stdout);
    fflush(stdout);
    el_end(el_);
    history_end(hist_);
}

char *LineEditor::promptOf(EditLine *el) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return self->prompt_.data();
}

int LineEditor::readChar(EditLine *el, wchar_t *wc) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    std::mbstate_t state{};
    for (;;) {
        if (takeInterrupt()) {
            self->interrupted_ = true;
            return -1;
        }
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == -1 && errno == EINTR) continue;  // the loop looks at the flag
        if (n <= 0) return 0;
        size_t k = std::mbrtowc(wc, &c, 1, &state);
        if (k == static_cast<size_t>(-2)) continue;
        if (k == static_cast<size_t>(-1)) *wc = static_cast<unsigned char>(c);  // shown as it is
        return 1;
    }
}

unsigned char LineEditor::onTab(EditLine *el, int) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    if (self->pasting_) {  // a pasted tab is text
        el_insertstr(el, "\t");
        return CC_REFRESH;
    }
    const LineInfo *li = el_line(el);
    Completion c = self->completer_(std::string(li->buffer, li->cursor));
    if (!c.insert.empty()) el_insertstr(el, c.insert.c_str());
    if (c.insert.empty() && !c.choices.empty()) {
        std::string list = "\n";
        for (const std::string &choice : c.choices) list += choice + "  ";
        list += '\n';
        fputs(list.c_str(), stdout);
        fflush(stdout);
        return CC_REDISPLAY;
    }
    return c.insert.empty() ? CC_REFRESH_BEEP : CC_REFRESH;
}

unsigned char LineEditor::onInterruptKey(EditLine *el, int) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    self->interrupted_ = true;
    return CC_NEWLINE;
}

unsigned char LineEditor::onPasteStart(EditLine *el, int) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    self->pasting_ = true;
    return CC_NORM;
}

unsigned char LineEditor::onPasteEnd(EditLine *el, int) {
    LineEditor *self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    self->pasting_ = false;
    self->pasteEnded_ = true;
    return CC_NEWLINE;
}

LineEditor::Got LineEditor::read(const std::string &prompt, std::string *line) {
    prompt_ = prompt;
    for (;;) {
        interrupted_ = false;
        pasteEnded_ = false;
        int count = 0;
        const char *text = el_gets(el_, &count);
        if (interrupted_) {
            if (text == nullptr) el_reset(el_);  // the signal came between two keys: the line goes
            fputc('\n', stdout);
            fflush(stdout);
            pasting_ = false;
            paste_.clear();
            return Got::Interrupted;
        }
        if (text == nullptr || count <= 0) {
            if (!paste_.empty() || pasting_) {  // input ended inside a paste: what came is the block
                pasting_ = false;
                *line = std::move(paste_);
                paste_.clear();
                return Got::Block;
            }
            return Got::End;
        }
        std::string got(text, static_cast<size_t>(count));
        if (!got.empty() && got.back() == '\n') got.pop_back();
        if (pasting_) {
            // Each pasted line end returns a line: gather them until the paste ends.
            paste_ += got + '\n';
            prompt_.assign(prompt_.size(), ' ');
            continue;
        }
        if (pasteEnded_) {
            *line = paste_ + got;
            paste_.clear();
            return Got::Block;
        }
        *line = std::move(got);
        // A recalled statement of several lines is one statement again.
        return line->find('\n') == std::string::npos ? Got::Line : Got::Block;
    }
}

void LineEditor::remember(const std::string &statement) {
    HistEvent ev;
    history(hist_, &ev, H_ENTER, statement.c_str());
    if (historyFile_.empty()) return;
    // Queries may hold secrets: the file is for its owner only.
    int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
    history(hist_, &ev, H_SAVE, historyFile_.c_str());
}

}  // namespace korvecli

// libedit copies the names and descriptions of the functions a program
// adds (EL_ADDFN) and never frees them; the leak checker of the test builds
// is told so.
extern "C" const char *__lsan_default_suppressions() { return "leak:wcsdup\n"; }
