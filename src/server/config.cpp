// Server settings and the text tests of the request path.
#include "server/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "foundation/request_memory.h"
#include "foundation/sds.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "graph/path_match.h"
#include "query/lexer.h"
#include "server/persistence.h"
#include "server/server.h"

namespace {

// Line ends are not included, because readConfig strips them before a line is split.
bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The leading decimal number of text (an optional sign, then digits; what
// follows is ignored, as atoi does) when it lies in [min, max].
bool parseNumber(const char *text, long long min, long long max, long long *out) {
    // Leading blanks are skipped by hand so that the sign and the first digit can be checked
    // before strtoll runs.
    const char *p = text;
    while (isBlank(*p)) p++;
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    // strtoll returns 0 for text without digits, so without this test "abc" would pass as 0.
    // "12abc" still gives 12.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    // The ERANGE test is needed besides the range: on overflow strtoll returns LLONG_MAX, which
    // the keys with that maximum would accept. *out is written only on success.
    if (errno == ERANGE || v < min || v > max) return false;
    *out = v;
    return true;
}

// Applies one pair; false when the value is refused (the setting keeps its
// value).  Unknown keys are reported by the caller.
enum class Applied { ok, badValue, unknownKey };

// "yes" / "no" (any case).
bool parseYesNo(const char *text, int *out) {
    if (strcasecmp(text, "yes") == 0) *out = 1;
    else if (strcasecmp(text, "no") == 0) *out = 0;
    else return false;
    return true;
}

// Replaces an owned text setting. An empty value is stored as NULL, so users such as authRequired
// need to test only for NULL. The old text is freed before value is read, so value must not point
// into it.
void setText(sds *field, const char *value) {
    sdsfree(*field);
    *field = value[0] ? sdsnew(value) : nullptr;
}

// Keys whose value is the rest of the line: the lists, and the passwords,
// which must not be cut silently at a blank into a weaker one.
bool takesRestOfLine(const char *key) {
    // Keys are compared exactly, case included, as in applyPair.
    for (const char *k : {CONF_BIND, CONF_WS_ALLOWED_ORIGINS, CONF_REQUIREPASS, CONF_MASTERAUTH})
        if (std::strcmp(key, k) == 0) return true;
    return false;
}

// Checks and stores one setting. Each branch validates before it writes, so a refused value leaves
// the old one in place. Values from the file and from the command line both come through here.
Applied applyPair(const char *key, const char *fullValue) {
    // Only the keys that take the rest of the line keep several words.
    std::string word(fullValue);
    // Without a blank, find_first_of gives npos and substr keeps the whole text. The command line
    // can pass "7000 8000" as one argument, of which 7000 is used.
    if (!takesRestOfLine(key)) word = word.substr(0, word.find_first_of(" \t"));
    // Points into word, so every setting that keeps the text must copy it.
    const char *value = word.c_str();
    long long n = 0;
    // Leaves the result in n, which the branches read only after the call has returned true.
    auto number = [&](long long min, long long max) { return parseNumber(value, min, max, &n); };

    if (std::strcmp(key, CONF_PORT) == 0) {
        // Port 0 is refused here, while tls-port takes it to mean that TLS is off.
        if (!number(1, 65535)) return Applied::badValue;
        server.port = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_MAX_IDLETIME) == 0) {
        if (!number(0, INT_MAX)) return Applied::badValue;
        server.maxidletime = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_SAVE_STRATEGY) == 0) {
        if (!number(INT_MIN, INT_MAX)) return Applied::badValue;
        server.saveStrategy = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_LOG_LEVEL) == 0) {
        if (!number(LL_OFF, LL_CMD)) return Applied::badValue;
        g_config_logLevel = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_QUERY_TIMEOUT) == 0) {
        if (!number(0, INT_MAX)) return Applied::badValue;
        g_config_queryTimeout = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_QUERY_MEMORY_LIMIT) == 0) {
        // The lower bound of 0 keeps a negative number from turning into a huge size_t in the cast
        // below.
        if (!number(0, LLONG_MAX)) return Applied::badValue;
        g_config_queryMemoryLimit = static_cast<size_t>(n);
    } else if (std::strcmp(key, CONF_SLAVE_OF_HOST) == 0) {
        if (value[0] == '\0') return Applied::badValue;
        sdsfree(server.masterhost);
        server.masterhost = sdsnew(value);
    } else if (std::strcmp(key, CONF_SLAVE_OF_PORT) == 0) {
        if (!number(0, 65535)) return Applied::badValue;
        server.masterport = static_cast<int>(n);
        // Only a host given before the port makes this server connect; a
        // host given later still makes it refuse writes from its clients.
        if (server.masterhost) server.replstate = REPL_CONNECT;
    } else if (std::strcmp(key, CONF_MAX_REQUEST_SIZE) == 0) {
        // At least 1, so 0 cannot be used to switch this limit off.
        if (!number(1, LLONG_MAX)) return Applied::badValue;
        server.maxRequestSize = static_cast<size_t>(n);
    } else if (std::strcmp(key, CONF_MAX_REPLY_BACKLOG) == 0) {
        if (!number(1, LLONG_MAX)) return Applied::badValue;
        server.maxReplyBacklog = static_cast<size_t>(n);
    } else if (std::strcmp(key, CONF_REPL_TIMEOUT) == 0) {
        if (!number(1, INT_MAX)) return Applied::badValue;
        server.repl_timeout = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_REPL_PING_PERIOD) == 0) {
        if (!number(1, INT_MAX)) return Applied::badValue;
        server.repl_ping_period = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_BIND) == 0) {
        if (value[0] == '\0') return Applied::badValue;
        setText(&server.bindaddrs, value);
    } else if (std::strcmp(key, CONF_REQUIREPASS) == 0) {
        setText(&server.requirepass, value);  // "" (a quoted empty argument) removes it
    } else if (std::strcmp(key, CONF_MASTERAUTH) == 0) {
        setText(&server.masterauth, value);
    } else if (std::strcmp(key, CONF_PROTECTED_MODE) == 0) {
        // parseYesNo writes straight into the setting, but only when the word is recognised.
        if (!parseYesNo(value, &server.protectedMode)) return Applied::badValue;
    } else if (std::strcmp(key, CONF_MAXCLIENTS) == 0) {
        // The minimum of 1 also keeps the cast to size_t in acceptRefusal from wrapping.
        if (!number(1, INT_MAX)) return Applied::badValue;
        server.maxclients = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_WS_ALLOWED_ORIGINS) == 0) {
        setText(&server.wsAllowedOrigins, value);
    } else if (std::strcmp(key, CONF_TLS_PORT) == 0) {
        if (!number(0, 65535)) return Applied::badValue;
        server.tlsPort = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_TLS_CERT_FILE) == 0) {
        setText(&server.tlsCertFile, value);
    } else if (std::strcmp(key, CONF_TLS_KEY_FILE) == 0) {
        setText(&server.tlsKeyFile, value);
    } else if (std::strcmp(key, CONF_TLS_CA_CERT_FILE) == 0) {
        setText(&server.tlsCaCertFile, value);
    } else if (std::strcmp(key, CONF_TLS_REPLICATION) == 0) {
        if (!parseYesNo(value, &server.tlsReplication)) return Applied::badValue;
    } else if (std::strcmp(key, CONF_APPENDONLY) == 0) {
        if (!parseYesNo(value, &server.appendonly)) return Applied::badValue;
    } else if (std::strcmp(key, CONF_APPENDFSYNC) == 0) {
        // The index found is stored as the setting, so "everysec" gives 1. Changing the order here
        // without the enum would change what a configured word means.
        static const char *const names[] = {"always", "everysec", "no"};  // AppendFsync order
        int found = -1;
        for (int i = 0; i < 3; i++)
            if (strcasecmp(value, names[i]) == 0) found = i;
        if (found < 0) return Applied::badValue;
        server.appendfsync = found;
    } else if (std::strcmp(key, CONF_AUTO_REWRITE_PERCENTAGE) == 0) {
        if (!number(0, INT_MAX)) return Applied::badValue;
        server.autoRewritePercentage = static_cast<int>(n);
    } else if (std::strcmp(key, CONF_AUTO_REWRITE_MIN_SIZE) == 0) {
        if (!number(0, LLONG_MAX)) return Applied::badValue;
        server.autoRewriteMinSize = static_cast<size_t>(n);
    } else if (std::strcmp(key, CONF_LOG_LOAD_DAMAGED) == 0) {
        if (!parseYesNo(value, &server.logLoadDamaged)) return Applied::badValue;
    } else if (std::strcmp(key, CONF_DIR) == 0) {
        setText(&server.dir, value);  // "" (a quoted empty argument) keeps the relative folders
    } else if (std::strcmp(key, CONF_WEB_DIR) == 0) {
        setText(&server.webDir, value);
    } else if (std::strcmp(key, CONF_DEBUG_KILL_AT) == 0) {
        // This setting is a zmalloc string rather than an sds, so it goes through zfree and
        // zstrdup instead of setText.
        zfree(server.debugKillAt);
        server.debugKillAt = zstrdup(value);
    } else if (std::strcmp(key, CONF_DEBUG_KILL_SKIP) == 0) {
        if (!number(0, INT_MAX)) return Applied::badValue;
        server.debugKillSkip = static_cast<int>(n);
    } else {
        return Applied::unknownKey;
    }
    return Applied::ok;
}

// Splits one line into its first two blank-separated tokens (for a key that
// takes the rest of the line, the key and that rest without trailing blanks);
// the line end has been removed.  Returns the number of tokens found (0, 1 or
// 2).
int splitLine(char *line, char **key, char **value) {
    // The line is cut in place by writing zeros after the tokens, so key and value point into it
    // and last only as long as it does. "port 7000 extra" gives "port" and "7000"; "requirepass my
    // secret  " gives "requirepass" and "my secret".
    char *p = line;
    while (isBlank(*p)) p++;
    if (*p == '\0') return 0;
    *key = p;
    while (*p && !isBlank(*p)) p++;
    if (*p == '\0') return 1;
    *p++ = '\0';
    while (isBlank(*p)) p++;
    if (*p == '\0') return 1;
    *value = p;
    if (takesRestOfLine(*key)) {
        char *end = p + std::strlen(p);
        while (end > p && isBlank(end[-1])) end--;
        *end = '\0';
        return 2;
    }
    while (*p && !isBlank(*p)) p++;
    *p = '\0';
    return 2;
}

}  // namespace

// Applies a flat list of key, value, key, value in order, so a later pair overrides an earlier one
// with the same key. A bad pair is logged and skipped, and the rest still apply.
void loadServerConfigFormArg(int count, char **items) {
    for (int i = 0; i < count; i += 2) {
        // An odd count means the last key stands alone; items[i + 1] must not be read then.
        if (i + 1 >= count) {
            printLog(LL_WARNING, "Configuration key \"%s\" has no value; skipped", items[i]);
            break;
        }
        switch (applyPair(items[i], items[i + 1])) {
        case Applied::ok:
            break;
        case Applied::badValue:
            // The value is logged here. A password does not get this far, because applyPair
            // accepts any text for requirepass and masterauth.
            printLog(LL_WARNING, "Configuration key \"%s\": value \"%s\" is not valid; skipped", items[i],
                     items[i + 1]);
            break;
        case Applied::unknownKey:
            // Only the key is logged, so a password given after a misspelled key is not written
            // out.
            printLog(LL_WARNING, "Unknown configuration key \"%s\"; ignored", items[i]);
            break;
        }
    }
}

// Reads the file into a flat array of key and value copies, in the layout loadServerConfigFormArg
// takes. The caller frees it with configFree. NULL means the file could not be opened, with *count
// untouched; a file without settings gives an array and a count of 0.
char **readConfig(const char *path, int *count) {
    FILE *fp = std::fopen(path, "r");
    if (!fp) return nullptr;

    int used = 0;
    int capacity = 8;
    auto **items = static_cast<char **>(zmalloc(sizeof(char *) * static_cast<size_t>(capacity)));
    char *line = nullptr;
    size_t lineCap = 0;
    int lineNo = 0;
    ssize_t got;
    // getline reuses and grows one buffer over all lines, so it is freed once, after the loop.
    while ((got = ::getline(&line, &lineCap, fp)) != -1) {
        lineNo++;
        while (got > 0 && (line[got - 1] == '\n' || line[got - 1] == '\r')) line[--got] = '\0';
        char *key = nullptr, *value = nullptr;
        int tokens = splitLine(line, &key, &value);
        // With 0 tokens key is still NULL, so the count must be tested first. The '#' test comes
        // before the one-token warning, so a comment of a single word is skipped silently.
        if (tokens == 0 || key[0] == '#') continue;
        if (tokens == 1) {
            printLog(LL_WARNING, "%s line %d: key \"%s\" has no value; skipped", path, lineNo, key);
            continue;
        }
        // Pairs are stored two at a time: the first 8 slots hold four pairs, and the fifth doubles
        // the array to 16.
        if (used + 2 > capacity) {
            capacity *= 2;
            items = static_cast<char **>(zrealloc(items, sizeof(char *) * static_cast<size_t>(capacity)));
        }
        // Copied because the next getline overwrites the buffer that key and value point into.
        items[used++] = zstrdup(key);
        items[used++] = zstrdup(value);
    }
    std::free(line);  // allocated by getline
    std::fclose(fp);
    *count = used;
    return items;
}

void configFree(int count, char **items) {
    // Accepts the NULL that readConfig returns for a file it could not open.
    if (!items) return;
    for (int i = 0; i < count; i++) zfree(items[i]);
    zfree(items);
}

// Sets the defaults, then applies the config file, then the command line, so the later source
// wins: port 7000 in the file and 7001 as an argument gives 7001. Text settings are freed before
// they are reset, so on entry each must be NULL or hold a string the server owns.
void loadServerConfig(int argc, char **argv) {
    server.maxidletime = KORVE_DEFAULT_MAXIDLETIME;
    server.port = KORVE_DEFAULT_PORT;
    server.bindaddr = nullptr;
    server.saveStrategy = KORVE_DEFAULT_SAVE_STRATEGY;
    server.appendonly = 1;
    server.appendfsync = APPENDFSYNC_ALWAYS;
    server.autoRewritePercentage = KORVE_DEFAULT_REWRITE_PERCENTAGE;
    server.autoRewriteMinSize = KORVE_DEFAULT_REWRITE_MIN_SIZE;
    server.logLoadDamaged = 0;
    zfree(server.debugKillAt);
    server.debugKillAt = nullptr;
    server.debugKillSkip = 0;
    sdsfree(server.masterhost);
    server.masterhost = nullptr;
    server.masterport = 0;
    // Must be reset before the pairs are applied, since a slave port that follows a host sets it
    // to REPL_CONNECT.
    server.replstate = REPL_NONE;
    server.maxRequestSize = KORVE_DEFAULT_MAX_REQUEST;
    server.maxReplyBacklog = KORVE_DEFAULT_MAX_BACKLOG;
    server.repl_timeout = KORVE_DEFAULT_REPL_TIMEOUT;
    server.repl_ping_period = KORVE_DEFAULT_REPL_PING_PERIOD;
    // Cleared to NULL, which stands for "not set": no password is required, for instance, and
    // wsOriginAllowed falls back to its default list.
    for (sds *text : {&server.bindaddrs, &server.requirepass, &server.masterauth, &server.wsAllowedOrigins,
                      &server.tlsCertFile, &server.tlsKeyFile, &server.tlsCaCertFile, &server.dir, &server.webDir}) {
        sdsfree(*text);
        *text = nullptr;
    }
    server.protectedMode = 1;
    server.maxclients = KORVE_DEFAULT_MAXCLIENTS;
    server.tlsPort = 0;
    server.tlsReplication = 0;
    g_config_queryMemoryLimit = defaultQueryMemoryLimit();

    int count = 0;
    char **items = readConfig(KORVE_CONFIG_FILE, &count);
    // Without a readable config file the defaults stand, and the command line is still applied.
    if (items) {
        loadServerConfigFormArg(count, items);
        configFree(count, items);
    }
    // argv[0] is the program name, so the pairs start at argv[1].
    if (argc > 1) loadServerConfigFormArg(argc - 1, argv + 1);
}

// Compares without case only up to the end of the shorter text, so a prefix counts as equal:
// "INFO" and "information" give 1. Callers that need whole words must compare the lengths too.
int strieq(const char *s1, const char *s2) {
    for (; *s1 && *s2; s1++, s2++)
        if (std::tolower(static_cast<unsigned char>(*s1)) != std::tolower(static_cast<unsigned char>(*s2)))
            return 0;
    return 1;
}

int strcontains_ignore_case(const char *text, const char *sub) {
    size_t tlen = std::strlen(text), slen = std::strlen(sub);
    if (slen > tlen) return 0;
    // The bound keeps all of sub within the text, which strieq relies on. Without it, "cd" would
    // be found in "abc", because comparing "c" with "cd" stops at the end of the text and gives 1.
    // An empty sub is found in any text.
    for (size_t i = 0; i + slen <= tlen; i++)
        if (strieq(text + i, sub)) return 1;
    return 0;
}

namespace {

// Calls each(token, text) for the tokens of text until it returns false;
// text is the identifier's or string's value, else NULL.  false when the
// lexer cannot take the text.
template <typename Each>
bool forEachToken(const char *text, Each each) {
    yyscan_t scanner = nullptr;
    if (!text || cypher_lex_init(&scanner, text) != 0) return false;
    YYSTYPE value{};
    for (int token; (token = cypher_yylex(&value, scanner)) != 0;) {
        // Only these two kinds of token carry a string that must be freed.
        bool owned = token == TOK_IDENTIFIER || token == TOK_STRING;
        bool more = each(token, owned ? value.strval : nullptr);
        // Freed right after the call and before the early exit, so stopping does not leak the
        // copy. The callback must not keep the pointer.
        if (owned) zfree(value.strval);  // the scanner hands over its copies
        if (!more) break;
    }
    cypher_lex_destroy(scanner);
    // Also true when the callback ended the walk early; the callback has to record its own result.
    return true;
}

}  // namespace

// Returns 1 for the two words INFO PERSISTENCE in any case, with one optional ';' behind them. For
// "info persistence;" seen goes 1, 2, 3 and match stays true; "INFO" alone stops at 1 and gives 0.
int isInfoPersistence(const char *text) {
    static const char *const words[] = {"INFO", "PERSISTENCE"};
    // Most requests are told apart by their first character, without lexing.
    const char *p = text;
    while (p && std::isspace(static_cast<unsigned char>(*p))) p++;
    if (!p || (*p != 'i' && *p != 'I' && *p != '/')) return 0;
    size_t seen = 0;
    bool match = true;
    forEachToken(text, [&](int token, const char *value) {
        // Taking the ';' moves seen to 3, so a second ';' or any other token falls through to the
        // test below and fails.
        if (token == ';' && seen == 2) {
            seen++;  // one final ";", nothing after it
            return true;
        }
        // seen < 2 comes first because it guards the index into words. The length check is needed
        // because strieq accepts a prefix.
        match = seen < 2 && token == TOK_IDENTIFIER && strieq(value, words[seen]) &&
                std::strlen(value) == std::strlen(words[seen]);
        seen++;
        return match;
    });
    // match starts out true, so the count is what rejects a text that the lexer refuses or that
    // ends too early.
    return match && seen >= 2;
}
