// The korvedb-cli program.
#include "cli/cli_shell.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_editor.h"
#include "cli/cli_format.h"
#include "cli/cli_input.h"
#include "cli/cli_literal.h"
#include "cli/cli_v2.h"
#include "cli/cli_width.h"
#include "foundation/status.h"
#include "server/anet.h"
#include "server/conn.h"

#ifndef KORVE_VERSION_TEXT
#define KORVE_VERSION_TEXT "unknown"
#endif

namespace korvecli {

namespace {

// How long a probe connection waits to see whether the server drops it.
constexpr int PROBE_CLOSE_WAIT_MS = 300;

// The built-in procedures; the server has no procedure that lists them.
const std::vector<std::string> PROCEDURES = {"db.labels", "db.linkCount", "db.nodeCount", "db.types"};

std::string lowered(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// exit, quit, :exit and :quit in any case end the console.
bool isQuit(const std::string &statement) {
    std::string low = lowered(statement);
    return low == "exit" || low == "quit" || low == ":exit" || low == ":quit";
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Whether a request starts with the word PROFILE (in any case) and a blank.
bool isProfile(const std::string &request) {
    std::string t = lowered(trim(request));
    return t.size() > 7 && t.compare(0, 7, "profile") == 0 && std::isspace(static_cast<unsigned char>(t[7]));
}

// Keeps the values of a reply, packed, for the client's own requests;
// their failures are not shown.
class CollectSink : public ReplySink {
public:
    bool header(const std::vector<std::string> &) override { return true; }
    bool row(const msgpack::object &row) override {
        std::vector<std::string> packed;
        for (uint32_t i = 0; row.type == msgpack::type::ARRAY && i < row.via.array.size; i++) {
            msgpack::sbuffer buf;
            msgpack::pack(buf, row.via.array.ptr[i]);
            packed.emplace_back(buf.data(), buf.size());
        }
        rows.push_back(std::move(packed));
        return true;
    }
    bool summary(const msgpack::object &, size_t) override { return true; }
    bool error(const msgpack::object &, const std::string &) override { return true; }
    bool interrupted(size_t) override { return true; }
    bool cancelled() override { return true; }
    void protocolError(const std::string &) override {}

    std::vector<std::vector<std::string>> rows;  // each value packed as MessagePack
};

// Whether the server has closed fd while the client was not looking.
bool closedByPeer(int fd) {
    if (connPending(fd)) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char c;
    // Without TLS a peek tells a close from early bytes; with TLS a readable
    // socket between replies can only be the close (or its alert).
    if (connIsTls(fd)) return true;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class Session {
public:
    Session(cliConfig *config, OutputFormat format, bool interactive)
        : config_(config), format_(format), interactive_(interactive) {}
    ~Session() { disconnect(); }

    // Connects and says hello, on the database the user was on when there
    // is one (or on the first one when that one was dropped meanwhile).
    // False after printing why to stderr.
    bool connect() {
        if (open(database_)) return true;
        if (database_.empty()) return false;
        std::fprintf(stderr, "starting on the server's first database instead of %s\n", database_.c_str());
        return open("");
    }
    void disconnect() {
        if (fd_ != -1) connClose(fd_);
        fd_ = -1;
    }
    const std::string &database() const { return database_; }

    enum class Step { Ok, Failed, Quit };

    // Runs one statement: a console command or a query.
    Step run(const std::string &text) {
        std::string stmt = trim(text);
        if (isQuit(stmt)) return Step::Quit;
        if (!stmt.empty() && stmt[0] == ':') return command(stmt);
        FormatSink sink(format_, stdout, stderr);
        RunOutcome r = query(stmt, sink, true);
        if (r == RunOutcome::Ok) return Step::Ok;
        return Step::Failed;
    }

    // The names Tab completes, fetched again after a change.
    const Vocabulary &vocabulary() {
        if (!vocabularyStale_ || fd_ == -1) return vocabulary_;
        vocabularyStale_ = false;
        Vocabulary v;
        v.procedures = PROCEDURES;
        auto strings = [&](const char *q, std::vector<std::string> *to) {
            CollectSink sink;
            if (query(q, sink, false) != RunOutcome::Ok) return;
            for (const auto &row : sink.rows)
                if (!row.empty()) {
                    msgpack::object_handle oh = msgpack::unpack(row[0].data(), row[0].size());
                    if (oh.get().type == msgpack::type::STR) to->emplace_back(oh.get().via.str.ptr, oh.get().via.str.size);
                }
        };
        strings("CALL db.labels()", &v.labels);
        strings("CALL db.types()", &v.types);
        // Property keys from a sample of nodes and relationships.
        std::set<std::string> keys;
        for (const char *q : {"MATCH (n) RETURN n LIMIT 200", "MATCH ()-[r]->() RETURN r LIMIT 200"}) {
            CollectSink sink;
            if (query(q, sink, false) != RunOutcome::Ok) continue;
            for (const auto &row : sink.rows)
                if (!row.empty()) collectKeys(row[0], &keys);
        }
        v.keys.assign(keys.begin(), keys.end());
        vocabulary_ = std::move(v);
        return vocabulary_;
    }

private:
    bool open(const std::string &startOn) {
        int fd = cliConnect(config_, stderr, interactive_);
        if (fd == -1) return false;
        std::string db;
        if (!v2Hello(fd, config_->password, startOn, &db, stderr)) {
            connClose(fd);
            return false;
        }
        fd_ = fd;
        database_ = db;
        lastUse_ = std::chrono::steady_clock::now();
        return true;
    }

    // The properties map of a packed node or relationship.
    static void collectKeys(const std::string &packed, std::set<std::string> *keys) {
        msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
        if (oh.get().type != msgpack::type::EXT) return;
        msgpack::object_handle inner = msgpack::unpack(oh.get().via.ext.data(), oh.get().via.ext.size);
        const msgpack::object &p = inner.get();
        if (p.type != msgpack::type::ARRAY || p.via.array.size == 0) return;
        const msgpack::object &props = p.via.array.ptr[p.via.array.size - 1];
        for (uint32_t i = 0; props.type == msgpack::type::MAP && i < props.via.map.size; i++)
            if (props.via.map.ptr[i].key.type == msgpack::type::STR)
                keys->emplace(props.via.map.ptr[i].key.via.str.ptr, props.via.map.ptr[i].key.via.str.size);
    }

    std::string packedParams() const {
        if (params_.empty()) return "";
        msgpack::sbuffer buf;
        msgpack::packer<msgpack::sbuffer> pk(buf);
        pk.pack_map(static_cast<uint32_t>(params_.size()));
        for (const auto &[name, value] : params_) {
            pk.pack(name);
            buf.write(value.data(), value.size());
        }
        return std::string(buf.data(), buf.size());
    }

    // Why the connection went, as far as the client can tell: a server that
    // takes a new connection and keeps it has closed an idle one; one that
    // refuses it, or drops it at once (it was on its way out), has gone.
    void reportLoss(bool idle) {
        disconnect();
        const char *why = !serverStaysUp() ? ": server shut down" : idle ? ": idle time-out" : "";
        std::fprintf(stderr, "connection closed by the server%s\n", why);
    }
    bool serverStaysUp() {
        char neterr[ANET_ERR_LEN];
        int fd = anetTcpConnect(neterr, config_->hostip, config_->hostport);
        if (fd == ANET_ERR) return false;
        // A new connection gets no bytes from the server; the only thing it
        // can read soon is its close.
        pollfd p{fd, POLLIN, 0};
        char byte;
        bool closed = poll(&p, 1, PROBE_CLOSE_WAIT_MS) > 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        connClose(fd);
        return !closed;
    }

    // Sends a query on the connection (reconnecting first when it is gone)
    // and hands the reply to sink.  user: a statement the user typed, whose
    // interruption and loss are reported.
    RunOutcome query(const std::string &text, ReplySink &sink, bool user) {
        if (fd_ != -1 && closedByPeer(fd_)) {
            auto idle = std::chrono::steady_clock::now() - lastUse_;
            reportLoss(idle >= std::chrono::seconds(1));
        }
        if (fd_ == -1) {
            if (!user || !connect()) return RunOutcome::Lost;
            std::fprintf(stderr, "reconnected to %s\n", database_.c_str());
        }
        std::function<bool()> interrupted;
        if (interactive_ && user) interrupted = interruptPending;
        RunOutcome r = v2Run(fd_, text, packedParams(), &database_, sink, interrupted);
        lastUse_ = std::chrono::steady_clock::now();
        if (r == RunOutcome::Interrupted) takeInterrupt();
        if (r == RunOutcome::Lost || r == RunOutcome::Broken) {
            if (r == RunOutcome::Lost) reportLoss(false);
            else disconnect();
        }
        if (user && r == RunOutcome::Ok) vocabularyStale_ = true;
        return r;
    }

    Step command(const std::string &stmt) {
        std::string name = stmt.substr(0, stmt.find_first_of(" \t"));
        std::string rest = trim(stmt.substr(name.size()));
        name = lowered(name);
        if (name == ":help") {
            std::fputs(":use NAME               switch to the database NAME\n"
                       ":param NAME => VALUE    set the parameter $NAME to VALUE (a literal: number, string, list, map, ...)\n"
                       ":params                 list the parameters\n"
                       ":help                   this list\n"
                       ":exit, exit, quit       leave (or Ctrl-D)\n"
                       "Statements end at ';' or at the end of a line with brackets and quotes closed;\n"
                       "a line ending in '\\' continues.  Ctrl-C clears the line or stops a query.\n",
                       stdout);
            return Step::Ok;
        }
        if (name == ":use" && !rest.empty()) return run("USE " + rest);
        if (name == ":params" || (name == ":param" && rest.empty())) {
            for (const auto &[key, value] : params_)
                std::printf("%s => %s\n", key.c_str(),
                            displayValue(msgpack::unpack(value.data(), value.size()).get()).c_str());
            return Step::Ok;
        }
        if (name == ":param") return setParam(rest);
        std::fprintf(stderr, "unknown command %s (see :help)\n", name.c_str());
        return Step::Failed;
    }

    // NAME => LITERAL
    Step setParam(const std::string &rest) {
        size_t arrow = rest.find("=>");
        std::string key = trim(rest.substr(0, arrow));
        if (!key.empty() && key[0] == '$') key.erase(0, 1);
        bool nameOk = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (arrow == std::string::npos || !nameOk) {
            std::fputs("usage: :param NAME => VALUE\n", stderr);
            return Step::Failed;
        }
        std::string value;
        if (std::string why = packLiteral(rest.substr(arrow + 2), &value); !why.empty()) {
            std::fprintf(stderr, ":param %s: %s\n", key.c_str(), why.c_str());
            return Step::Failed;
        }
        params_[key] = value;
        return Step::Ok;
    }

    cliConfig *config_;  // borrowed from cliMain
    OutputFormat format_;
    bool interactive_;
    int fd_ = -1;
    std::string database_;
    std::map<std::string, std::string> params_;  // name to packed value
    std::chrono::steady_clock::time_point lastUse_;
    Vocabulary vocabulary_;
    bool vocabularyStale_ = true;
};

// The console on a terminal.
int interactive(Session &session) {
    installInterruptHandler();
    LineEditor editor(historyPath(), [&](const std::string &before) { return complete(before, session.vocabulary()); });
    StatementSplitter splitter(true);
    std::string statementText;  // the lines of the statement being typed, for the history
    for (;;) {
        std::string prompt = "korve:" + session.database() + "> ";
        if (splitter.pending()) prompt = std::string(prompt.size() - 3, ' ') + "-> ";
        std::string line;
        LineEditor::Got got = editor.read(prompt, &line);
        if (got == LineEditor::Got::End) break;
        if (got == LineEditor::Got::Interrupted) {
            splitter.finish();
            statementText.clear();
            continue;
        }
        std::vector<std::string> statements;
        if (got == LineEditor::Got::Block) {
            // A pasted block is one statement, or several ended by ';'.
            std::string pending = splitter.finish();
            statements = splitScript((pending.empty() ? "" : pending + "\n") + line, false);
        } else {
            statements = splitter.addLine(line);
        }
        for (const std::string &s : statements) {
            if (isQuit(s)) return CLI_EXIT_OK;
            if (lowered(s).rfind("auth", 0) != 0) editor.remember(s);  // passwords stay out of the file
            if (session.run(s) == Session::Step::Quit) return CLI_EXIT_OK;
            std::fflush(stdout);
        }
    }
    std::fputc('\n', stdout);
    return CLI_EXIT_OK;
}

// -e, -f or a pipe: no prompts; stops at the first failure unless asked not to.
int script(Session &session, const std::vector<std::string> &statements, bool continueOnError) {
    int status = CLI_EXIT_OK;
    for (const std::string &s : statements) {
        Session::Step step = session.run(s);
        std::fflush(stdout);
        if (step == Session::Step::Quit) break;
        if (step == Session::Step::Failed) {
            status = CLI_EXIT_FAILED;
            if (!continueOnError) break;
        }
    }
    return status;
}

// The original console: one request per line of in (a backslash continues
// it), prompts and replies on standard output, as scripts written for it
// read them.
int rawConsole(FILE *in, int fd, bool v2, std::string database) {
    int status = CLI_EXIT_OK;
    for (;;) {
        sds request = getStdString(in, stdout, database.c_str());
        if (request == nullptr) break;
        size_t len = sdslen(request);
        if (len == 4 && memcmp(request, "exit", 4) == 0) {
            sdsfree(request);
            break;
        }
        // Nothing to send: the server would never answer an empty request.
        if (len == 0) {
            sdsfree(request);
            continue;
        }
        int rc;
        if (v2) {
            RawSink sink(stdout);
            RunOutcome r = v2Run(fd, std::string(request, len), "", &database, sink);
            rc = r == RunOutcome::Ok || r == RunOutcome::Failed ? CLI_CONTINUE
                 : r == RunOutcome::Lost                        ? CLI_LOST
                                                                : CLI_STOP;
        } else {
            ssize_t sent = anetWrite(fd, request, len);
            int replyStatus = 0;
            rc = sent == static_cast<ssize_t>(len) ? cliReadReply(fd, stdout, &replyStatus) : CLI_LOST;
            // A PROFILE that ran is followed by its profile, an information reply.
            if (rc == CLI_CONTINUE && replyStatus == OK && isProfile(std::string(request, len)))
                rc = cliReadReply(fd, stdout);
        }
        sdsfree(request);
        if (rc == CLI_LOST) {
            status = CLI_EXIT_FAILED;
            break;
        }
        if (rc == CLI_STOP) break;
    }
    return status;
}

int usageError(const char *what, const char *arg) {
    if (what) std::fprintf(stderr, "korvedb-cli: %s%s\n", what, arg ? arg : "");
    printUsage(stderr);
    return CLI_EXIT_USAGE;
}

bool readAll(FILE *in, std::string *text) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text->append(buf, n);
    return !std::ferror(in);
}

}  // namespace

int cliMain(int argc, char **argv) {
    // A closed standard output must fail the write, not kill the client.
    signal(SIGPIPE, SIG_IGN);
    useUtf8Widths();
    cliConfig config;
    cliConfigInit(&config);
    std::unique_ptr<cliConfig, void (*)(cliConfig *)> owned(&config, cliConfigFree);
    int parsed = parseOptions(&config, argc, argv, stderr);
    if (parsed == CLI_PARSE_UNRESOLVED) return CLI_EXIT_FAILED;
    if (parsed < 0) return usageError(nullptr, nullptr);
    if (config.help) {
        printUsage(stdout);
        return CLI_EXIT_OK;
    }
    if (config.version) {
        std::printf("korvedb-cli %s\n", KORVE_VERSION_TEXT);
        return CLI_EXIT_OK;
    }
    if (parsed < argc) return usageError(argv[parsed][0] == '-' ? "unknown option or missing value: " : "unexpected argument: ", argv[parsed]);
    if (config.execute && config.file) return usageError("-e and -f exclude each other", nullptr);

    OutputFormat format = isatty(STDOUT_FILENO) ? OutputFormat::Table : OutputFormat::Tsv;
    if (config.protocol == 1) format = OutputFormat::Raw;
    if (config.format && !parseFormat(config.format, &format)) return usageError("unknown format ", config.format);
    if (config.protocol == 1 && format != OutputFormat::Raw)
        return usageError("protocol 1 prints the raw layout only", nullptr);

    // The statements of a script are all read before connecting; the raw
    // console reads standard input line by line, as it always did.
    std::string text;
    bool fromScript = config.execute || config.file || !isatty(STDIN_FILENO);
    bool streamed = format == OutputFormat::Raw && !config.execute && !config.file;
    if (config.execute) {
        text = config.execute;
    } else if (!streamed) {
        FILE *in = config.file ? std::fopen(config.file, "r") : stdin;
        if (!in) {
            std::fprintf(stderr, "korvedb-cli: cannot read %s: %s\n", config.file, strerror(errno));
            return CLI_EXIT_FAILED;
        }
        bool ok = !fromScript || readAll(in, &text);  // a terminal is read line by line
        if (in != stdin) std::fclose(in);
        if (!ok) {
            std::fprintf(stderr, "korvedb-cli: cannot read %s\n", config.file ? config.file : "the standard input");
            return CLI_EXIT_FAILED;
        }
    }

    // The raw layout keeps the original console, fed by the script's text.
    if (format == OutputFormat::Raw) {
        int fd = cliConnect(&config, stderr);
        std::string database;
        if (fd != -1 && config.protocol == 2 && !v2Hello(fd, config.password, "", &database, stderr)) {
            connClose(fd);
            fd = -1;
        }
        if (fd == -1) return CLI_EXIT_FAILED;
        // A stream over the text of -e or -f; closed below.
        if (!streamed && text.empty()) {
            connClose(fd);
            return CLI_EXIT_OK;  // nothing to run (and fmemopen takes no empty buffer)
        }
        FILE *in = streamed ? stdin : fmemopen(text.data(), text.size(), "r");
        int status = in ? rawConsole(in, fd, config.protocol == 2, database) : CLI_EXIT_FAILED;
        if (in && in != stdin) std::fclose(in);
        connClose(fd);
        return status;
    }

    Session session(&config, format, !fromScript);
    if (!session.connect()) return CLI_EXIT_FAILED;
    if (!fromScript) return interactive(session);
    // -e runs its text as one statement unless ';' divides it; a script
    // without ';' has one statement per line.
    bool lineEnds = !config.execute && !hasTerminator(text);
    return script(session, splitScript(text, lineEnds), config.continueOnError != 0);
}

}  // namespace korvecli
