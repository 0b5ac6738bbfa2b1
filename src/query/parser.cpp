// The parse entry: one scanner and one parser run per query text.
#include "query/parser.h"

#include "foundation/zmalloc.h"
#include "query/index_statement.h"
#include "query/lexer.h"

ParseResult *cypher_parse(const char *query_string, ParseOptions options) {
    auto *result = static_cast<ParseResult *>(zcalloc(sizeof(ParseResult)));
    result->error_code = OK;

    // Index statements are recognised ahead of the grammar; every other
    // text, a malformed index statement included, goes to the grammar.
    if (ASTIndexCmd *index = parse_index_statement(query_string)) {
        result->query = ast_create_query();
        listAddNodeTail(result->query->clauses, node_of(index));
        return result;
    }

    yyscan_t scanner = nullptr;
    if (cypher_lex_init(&scanner, query_string) != 0) {
        result->error_code = NO_MEM_ERR;
        result->error_message = sdsnew("Failed to initialize lexer");
        return result;
    }
    if (options.parameters) cypher_lex_allow_parameters(scanner);

    int rc = cypher_yyparse(scanner, result);
    if (rc == 0 && result->error_code == OK && cypher_lex_get_error(scanner)) {
        result->error_code = SYNTAX_ERR;
        result->error_message = sdsnew(cypher_lex_get_error(scanner));
    }
    // The query rule may have stored a tree before a later token was
    // refused; a rejected text keeps no tree.
    if (rc != 0 || result->error_code == SYNTAX_ERR) {
        ast_free_query(result->query);
        result->query = nullptr;
    }
    // Executors walk expressions recursively; a tree deeper than this is
    // refused here, so no request can exhaust the server's stack.
    if (result->error_code == OK && ast_tree_depth(node_of(result->query)) > AST_MAX_DEPTH) {
        ast_free_query(result->query);
        result->query = nullptr;
        result->error_code = SYNTAX_ERR;
        result->error_position = 0;
        result->error_message = sdsnew("query nested too deeply");
    }
    cypher_lex_destroy(scanner);
    return result;
}

void parse_result_free(ParseResult *result) {
    if (!result) return;
    ast_free_query(result->query);
    sdsfree(result->error_message);
    zfree(result);
}
