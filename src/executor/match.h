// match: the MATCH clause - patterns translated into graph-store patterns,
// shorthand expansion (undirected relationships, alternative types and
// labels), variable-length relationships joined through path searches, and
// the match records left in the result.
//
// Ownership.  Every pattern this module builds (a group of patterns joined
// by common variables, a segment of a pattern split at its variable-length
// relationships, a variant) is an independent deep copy made with the syntax
// tree's copy functions and is released with ast_free_pattern; none of them
// shares a record with the request's syntax tree.
#pragma once

#include <unordered_set>

#include "executor/result_info.h"
#include "foundation/adlist.h"
#include "graph/clist.h"
#include "query/ast.h"

struct graphDb;

// Shorthands a pattern uses (bit flags).
enum PatternExpandType : int {
    PATTERN_EXPAND_NONE = 0,
    PATTERN_EXPAND_UNDIRECTED = 1,
    PATTERN_EXPAND_MULTI_TYPE = 2,
    PATTERN_EXPAND_MULTI_LABEL = 4,
    PATTERN_EXPAND_PATH = 8,
};

struct PatternExpandInfo {
    int expand_types;        // PatternExpandType bits; PATTERN_EXPAND_PATH alone when a path is present
    int undirected_count;    // relationships with direction 0
    int multi_type_count;    // relationships with more than one type
    int multi_label_count;   // node patterns with more than one label
    int path_count;          // variable-length relationships
    int total_combinations;  // 2^undirected x type alternatives x label alternatives
};

// One step of a pattern's plan: a fixed-length pattern to match, or a
// variable-length relationship joining the steps around it.
struct ExtendedPattern {
    ASTPattern *pattern;      // the fixed-length pattern; NULL for a path step
    int is_path_pattern;      // 1 for a variable-length step
    int path_direction;       // DirectionType of the path search (DIR_NO 0, DIR_IN 1, DIR_OUT 2)
    int path_min_length;
    int path_max_length;      // 0: no upper bound
    ASTRelPattern *path_rel;  // the variable-length relationship (borrowed)
    int segment;              // fixed-length segment this step belongs to (0, 1, ...)
    int owns_pattern;         // 1 when releasing the step releases its pattern
    int dedupe;               // 1 when a record equal to one of an earlier variant is dropped
};

// Runs a MATCH clause: binds its patterns and combines the records with those
// already in ri (cartesian product).  Outcome in ri->type: 11 without
// patterns, 4 when a path search timed out; ri->rc is the record count.
void execute_ast_match(graphDb *db, ASTMatch *match, resultInfo *ri);

// 1 when earlier clauses left match columns but no record (a MATCH found
// nothing): a later MATCH or MERGE then has no record to extend.
int match_bindings_emptied(resultInfo *ri);

// Combines `records` (non-empty) with ri->matchResults as a cartesian
// product, updates ri->rc, and releases the record list (the values moved
// into the product).  Past the request's memory limit ri->type becomes
// NO_MEM_ERR and no record is left.
void combine_match_records(resultInfo *ri, list *records);

// Groups patterns that share variables into single patterns (concatenated
// element lists, deep-copied).  Returns the argument itself when it holds at
// most one pattern; otherwise a new list whose patterns the caller releases
// with release_pattern_groups.
list *merge_patterns_by_common_variables(list *patterns);
// Releases what merge_patterns_by_common_variables built for `patterns`.
void release_pattern_groups(list *groups, list *patterns);

// Counts of the shorthands a pattern uses; all 0 for NULL.
PatternExpandInfo analyze_pattern_expansions(ASTPattern *pattern);
int count_undirected_relations_in_pattern(ASTPattern *pattern);
int count_multi_type_relations_in_pattern(ASTPattern *pattern);
int count_multi_label_nodes_in_pattern(ASTPattern *pattern);
int count_path_queries_in_pattern(ASTPattern *pattern);

// The plan of one pattern: a list of ExtendedPattern (free hook
// free_extended_pattern, which releases owned patterns too).  A pattern
// without variable-length relationships gives its variants; one with them is
// split at each of them into fixed-length segments (each expanded into its
// own variants) with a path step between two segments.  db and ri are not
// used.  NULL for a NULL pattern.
list *expand_pattern_all_combinations_with_db(ASTPattern *pattern, PatternExpandInfo info, graphDb *db,
                                              resultInfo *ri);
// The variants of a fixed-length pattern, in variant order (0 to
// total_combinations - 1); a one-step list holding the pattern itself (not
// owned) when info asks for no expansion.
list *expand_pattern_non_path_combinations(ASTPattern *pattern, PatternExpandInfo info, graphDb *db,
                                           resultInfo *ri);
// The segments and path steps of a pattern, segments not yet expanded: for n
// variable-length relationships, 2n + 1 steps.  A one-step list holding the
// pattern itself without them; NULL for a NULL pattern or element list.
list *expand_path_patterns(ASTPattern *pattern);

// New variant (deep copy, release with ast_free_pattern) in which the k-th
// combination of alternatives is chosen: relationship types (the first
// multi-type relationship changes fastest), node labels, or directions (bit j
// of k set: the j-th undirected relationship left to right).  NULL for a NULL
// pattern or element list.
ASTPattern *generate_pattern_type_combination(ASTPattern *pattern, int combination_index);
ASTPattern *generate_pattern_label_combination(ASTPattern *pattern, int combination_index);
ASTPattern *generate_pattern_direction_combination(ASTPattern *pattern, int combination_index);
// New plan step; takes the pattern when owns_pattern is 1.  Cannot fail.
ExtendedPattern *create_extended_pattern(ASTPattern *pattern, int is_path, int direction, int min_len,
                                         int max_len, ASTRelPattern *path_rel);
// Releases a step (and its pattern when it owns it); NULL is ignored.
void free_extended_pattern(void *ptr);

// 1 when a relationship is variable-length (min_length > 1 or max_length
// other than 1); 0 otherwise and for NULL.
int isPathQuery(ASTRelPattern *rel_pattern);

// Builds the graph-store pattern of one fixed-length pattern (variables bind
// within it; a relationship not followed by a node pattern is ignored) and
// appends one column per element, in the matcher's record order, to
// matchColumns (may be NULL).  The clist holds its own copies of every
// label, type and key: release it with clistDeepRelease, or with
// clistRelease once ptnLbTpKnFilter has returned 0 for it.  NULL for a NULL
// pattern or element list.  csv_row_variable: see ast_properties_to_pkvs.
clist *ast_pattern_to_clist(ASTPattern *pattern, graphDb *db, list *matchColumns,
                            const char *csv_row_variable = nullptr);

// Runs the plan of one pattern and appends its records to
// pattern_group_results and its columns to matchColumns.  Returns 1, or the
// status of a path search that failed (4 on time-out).
int process_extended_patterns(graphDb *db, list *extended_patterns, PatternExpandInfo info,
                              list *pattern_group_results, list *matchColumns);

// Joins records through one variable-length relationship: for each record F
// of former and G of latter (in that order) and each path from F's node at
// former_at to G's node at latter_at, appends F + [path] + G to
// pattern_group_results (a record without a node there joins nothing).
// Returns 1, or the status of a failed path search.
int process_path_pattern_results(graphDb *db, ExtendedPattern *path_ep, list *former_pattern_results, int former_at,
                                 list *latter_pattern_results, int latter_at, list *pattern_group_results);

// Cartesian product of former (in place) and new_results: former's records
// outermost.  An empty former takes new's records over (new is left empty);
// an empty new empties former.  new_results itself, and the records it still
// holds, are left to the caller.  Returns 1, or NO_MEM_ERR when the request
// grew past its memory limit: former then holds the part of the product
// built so far and, once each, the records not yet combined, so that
// releasing it releases every path.
int mergeMatchResults(list *former_results, list *new_results);

// 1 when two records hold, position by position, the same elements (nodes
// and links by their id) or both NULL; 1 for two empty records.  Meant for
// records of fixed-length patterns, which hold no paths.
int are_records_same_undirected_edge(list *record1, list *record2);

// Appends to result (paths as the graph store's searches build them) every
// path that pathMatch(result, start, e, pl, dir, mindeep, maxDeep) reports
// for some end node e in `ends` (every node when ends is NULL), in one
// depth-first search: the paths to one end come in pathMatch's order.  With
// `reached`, the end nodes of those paths are added to it; result may then be
// NULL, so that no path is kept.  Returns 1, PATH_SEARCH_TIMEOUT when the
// search runs past the query time-out (what was found so far stays), 0 for
// a NULL start or when both result and reached are NULL.
int pathMatchFromStart(cNode *start, cLink *pl, int dir, int mindeep, int maxDeep,
                       const std::unordered_set<const cNode *> *ends, list *result,
                       std::unordered_set<const cNode *> *reached = nullptr);
