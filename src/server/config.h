// config: the server's settings from "korve.conf" and the command line, and
// the text tests the request path needs (case-insensitive comparison, the
// write-request test).
#pragma once

#include <cstddef>

// Configuration keys.
inline constexpr const char *CONF_PORT = "port";
inline constexpr const char *CONF_MAX_IDLETIME = "max-idletime";
inline constexpr const char *CONF_SAVE_STRATEGY = "save-strategy";
inline constexpr const char *CONF_LOG_LEVEL = "log-level";
inline constexpr const char *CONF_QUERY_TIMEOUT = "query-timeout";
inline constexpr const char *CONF_QUERY_MEMORY_LIMIT = "query-memory-limit";
inline constexpr const char *CONF_SLAVE_OF_HOST = "slave-of-host";
inline constexpr const char *CONF_SLAVE_OF_PORT = "slave-of-port";
inline constexpr const char *CONF_MAX_REQUEST_SIZE = "max-request-size";
inline constexpr const char *CONF_MAX_REPLY_BACKLOG = "max-reply-backlog";
inline constexpr const char *CONF_REPL_TIMEOUT = "repl-timeout";
inline constexpr const char *CONF_REPL_PING_PERIOD = "repl-ping-period";
inline constexpr const char *CONF_BIND = "bind";
inline constexpr const char *CONF_REQUIREPASS = "requirepass";
inline constexpr const char *CONF_MASTERAUTH = "masterauth";
inline constexpr const char *CONF_PROTECTED_MODE = "protected-mode";
inline constexpr const char *CONF_MAXCLIENTS = "maxclients";
inline constexpr const char *CONF_WS_ALLOWED_ORIGINS = "ws-allowed-origins";
inline constexpr const char *CONF_TLS_PORT = "tls-port";
inline constexpr const char *CONF_TLS_CERT_FILE = "tls-cert-file";
inline constexpr const char *CONF_TLS_KEY_FILE = "tls-key-file";
inline constexpr const char *CONF_TLS_CA_CERT_FILE = "tls-ca-cert-file";
inline constexpr const char *CONF_TLS_REPLICATION = "tls-replication";
inline constexpr const char *CONF_APPENDONLY = "appendonly";
inline constexpr const char *CONF_APPENDFSYNC = "appendfsync";
inline constexpr const char *CONF_AUTO_REWRITE_PERCENTAGE = "auto-rewrite-percentage";
inline constexpr const char *CONF_AUTO_REWRITE_MIN_SIZE = "auto-rewrite-min-size";
inline constexpr const char *CONF_LOG_LOAD_DAMAGED = "log-load-damaged";
inline constexpr const char *CONF_DIR = "dir";
inline constexpr const char *CONF_WEB_DIR = "web-dir";
// For crash tests: the step at which the server kills itself (append,
// compaction, rename, promote) and how many passes through it are let go.
inline constexpr const char *CONF_DEBUG_KILL_AT = "debug-kill-at";
inline constexpr const char *CONF_DEBUG_KILL_SKIP = "debug-kill-skip";

// Sets the defaults, then applies "korve.conf" of the working directory (a
// missing file counts as empty), then the command-line pairs after argv[0]:
// later pairs win.  Bad values and keys without a value are skipped with a
// warning.  Cannot fail.
void loadServerConfig(int argc, char **argv);

// Applies count strings as key/value pairs (items[0] a key, items[1] its
// value, ...) to the server record and the settings.  A last key without a
// value, an unknown key and a value that is not a number where one is needed
// are skipped with a warning.  The list keys (bind, ws-allowed-origins) take
// the whole value; every other key its first blank-separated word (any text
// is a valid password, so a password value is never logged).  Cannot fail.
void loadServerConfigFormArg(int count, char **items);

// Reads the key/value lines of a configuration file: a line holds a key and
// a value separated by blanks (the first word after the key; for bind and
// ws-allowed-origins the rest of the line without trailing blanks); lines starting with "#", blank lines and lines with a
// key but no value (warning) are skipped; a line end (LF or CR LF) is not
// part of the value.  Returns a new array of *count strings
// (key, value, key, value, ...) to be released with configFree, or NULL
// (count unchanged) when the file cannot be opened.
char **readConfig(const char *path, int *count);
// Releases the result of readConfig; NULL is ignored.
void configFree(int count, char **items);

// 1 when s1 and s2 agree, ignoring ASCII case, over the length of the
// shorter one (so a case-insensitive prefix matches), else 0.
int strieq(const char *s1, const char *s2);
// 1 when sub occurs in text ignoring ASCII case, else 0 (0 when sub is
// longer than text).
int strcontains_ignore_case(const char *text, const char *sub);

// 1 when the text is the statement INFO PERSISTENCE (any case, blanks and a
// final ";" allowed), which the grammar does not know; else 0.
int isInfoPersistence(const char *text);
