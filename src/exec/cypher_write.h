// cypher_write: the store changes of CREATE, MERGE, SET, REMOVE and DELETE,
// made through the database's own functions so that names stay interned
// and the label and property indexes stay current, and counted.
#pragma once

#include <string>
#include <vector>

#include "exec/cypher_row.h"

namespace korve::exec {

// A new node with the labels and the non-null entries of props (a map or
// null).  Throws a Type error for a value a property cannot hold.
const cNode *createNode(Context &ctx, const std::vector<std::string> &labels, const Value &props);

// A new relationship of that type from `from` to `to`, as createNode.
const cLink *createLink(Context &ctx, const cNode *from, const cNode *to, const std::string &type,
                        const Value &props);

// entity.key = v on a node or relationship; null removes the property.  A
// null entity is ignored; other kinds throw a Type error.
void setProperty(Context &ctx, const Value &entity, const std::string &key, const Value &v);

// SET entity = map (replace: every other property goes) or += map.  The map
// may also be a node or relationship, whose properties are taken.
void setProperties(Context &ctx, const Value &entity, const Value &map, bool replace);

// SET n:A:B / REMOVE n:A:B on a node; a null entity is ignored.  Labels the
// node already carries (or does not carry) change nothing.
void addLabels(Context &ctx, const Value &entity, const std::vector<std::string> &labels);
void removeLabels(Context &ctx, const Value &entity, const std::vector<std::string> &labels);

// Marks the relationships n has now as deleted (DETACH DELETE takes them).
void markDetached(Context &ctx, const cNode *n);

// Queues a node, relationship or path (its elements) for deletion at the
// statement's end; null is ignored, other kinds throw a Type error.
void queueDelete(Context &ctx, const Value &v, bool detach);

// Deletes what was queued.  Throws a ConstraintVerificationFailed error
// (deleting nothing) when a node deleted without DETACH keeps a
// relationship that is not deleted too.
void applyDeletes(Context &ctx);

}  // namespace korve::exec
