// status: request status codes with their client-visible names, and the
// command types a result asks the server to carry out.  Shared by the server
// and the console client.
#pragma once

#include <cstdint>

// Status of one request (resultInfo.type); 1 is success.  The numbers travel
// in the reply header, so they never change.
enum StatusCode : int {
    OK = 1,
    NO_MEM_ERR = 2,
    SYNTAX_ERR = 3,
    NO_Exp_ERR = 4,  // empty request, or a path search that exceeded the query time-out
    NO_LNK_ERR = 5,
    NO_ARROW_ERR = 6,
    DOU_ARROW_ERR = 7,
    NO_HEAD_ERR = 8,
    NO_TAIL_ERR = 9,
    CHAR_NUM_UL_ERR = 10,
    NOT_PATTERN_ERR = 11,
    DUP_VAR_NM_ERR = 12,
    NO_SM_TYPE_ERR = 13,
    NO_SUP_TYPE = 14,
    WRON_EXP = 15,
    NOT_SUPPORT = 16,
    WHERE_SYN_ERR = 17,
    WHERE_RUN_ERR = 18,
    NO_VAR_ERR = 19,
    NO_PAIR_BRK = 20,
    CLIST_HAS_LINK_ERR = 21,
    CLIST_OPR_ERR = 22,
    ORDER_BY_SYN_ERR = 23,
    DEL_PATH_ERR = 24,
    UNDEFINED_VAR_ERR = 25,
    WHERE_PTN_NO_VAR_ERR = 26,
    NO_PROC_ERR = 27,
    CSV_FILE_ERR = 28,
    CSV_ROW_VAR_ERR_UNUSED = 29,  // listed under the same name as 30
    CSV_ROW_VAR_ERR = 30,
    CSV_COL_NAME_ERR = 31,
    QUREY_TIMEOUT_ERR = 32,
};

// Status returned by path searches that ran past the query time-out.
inline constexpr int PATH_SEARCH_TIMEOUT = NO_Exp_ERR;

inline constexpr int STATUS_CODE_MIN = 1;
inline constexpr int STATUS_CODE_MAX = 32;

// Name printed for a status code; NULL for a code outside 1..32.  Cannot fail.
inline const char *statusCodeName(int code) {
    static constexpr const char *names[STATUS_CODE_MAX + 1] = {
        nullptr,
        "OK", "NO_MEM_ERR", "SYNTAX_ERR", "NO_Exp_ERR", "NO_LNK_ERR", "NO_ARROW_ERR",
        "DOU_ARROW_ERR", "NO_HEAD_ERR", "NO_TAIL_ERR", "CHAR_NUM_UL_ERR", "NOT_PATTERN_ERR",
        "DUP_VAR_NM_ERR", "NO_SM_TYPE_ERR", "NO_SUP_TYPE", "WRON_EXP", "NOT_SUPPORT",
        "WHERE_SYN_ERR", "WHERE_RUN_ERR", "NO_VAR_ERR", "NO_PAIR_BRK", "CLIST_HAS_LINK_ERR",
        "CLIST_OPR_ERR", "ORDER_BY_SYN_ERR", "DEL_PATH_ERR", "UNDEFINED_VAR_ERR",
        "WHERE_PTN_NO_VAR_ERR", "NO_PROC_ERR", "CSV_FILE_ERR", "CSV_ROW_VAR_ERR",
        "CSV_ROW_VAR_ERR", "CSV_COL_NAME_ERR", "QUREY_TIMEOUT_ERR",
    };
    return code >= STATUS_CODE_MIN && code <= STATUS_CODE_MAX ? names[code] : nullptr;
}

// What the server does with a request (plan::Statement::commandType).
enum CommandType : int {
    CMD_READ = 0,          // reply with the encoded result
    CMD_WRITE = 1,         // reply, then save when the save strategy asks for it
    CMD_CREATE_DB = 2,     // name; remarks or NULL
    CMD_DROP_DB = 3,       // name
    CMD_USE_DB = 4,        // name
    CMD_SHOW_DBS = 5,
    CMD_SAVEDB = 6,
    CMD_SHUTDOWN = 7,
    CMD_ALTER_DB = 8,      // name; remarks
    CMD_SHOW_REMARKS = 9,  // name
    CMD_SYNC = 10,
    CMD_SLAVEOF = 11,      // host; port
};
