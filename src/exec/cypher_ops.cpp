// The row operators of the Cypher runtime.
#include "exec/cypher_ops.h"

#include <algorithm>

#include "exec/cypher_limits.h"
#include "value/aggregate.h"
#include "value/operators.h"

namespace korve::exec {

namespace {

// Gives the shared row once, then reports the end until reset. The row is read at the pull, not at
// construction, so whoever holds the same Row can write a new one into it, call reset, and have
// this leaf give the new content. Apply does just that with its own argument row when both are
// built over the same Row.
class Argument final : public Op {
public:
    explicit Argument(std::shared_ptr<Row> source) : source_(std::move(source)) {}
    bool next(Row &row, Context &) override {
        if (done_) return false;
        done_ = true;
        // A copy, because the shared row has to stay intact: Apply reads it again when it builds
        // the row of nulls.
        row = *source_;
        return true;
    }
    void reset() override { done_ = false; }

private:
    std::shared_ptr<Row> source_;
    bool done_ = false;
};

// An operator with one input.
class Unary : public Op {
public:
    explicit Unary(OpPtr child) : child_(std::move(child)) {}
    // Operators that carry state from one call to the next override this and call it first, so a
    // reset at the top reaches the whole chain. Filter, Project and Step carry none and use it as
    // it is.
    void reset() override { child_->reset(); }
    // The pointers are borrowed: the operator keeps ownership, so they last no longer than it
    // does.
    std::vector<const Op *> inputs() const override { return {child_.get()}; }

protected:
    OpPtr child_;
};

class Filter final : public Unary {
public:
    Filter(OpPtr child, Eval pred) : Unary(std::move(child)), pred_(std::move(pred)) {}
    bool next(Row &row, Context &ctx) override {
        while (child_->next(row, ctx)) {
            // Checked for each row because one call may read the whole input when the predicate
            // rejects everything.
            checkLimits(ctx);
            // Cypher's logic has three values: a predicate that comes out null drops the row just
            // as false does.
            if (truthOf(pred_(row, ctx)) == Tri::True) return true;
        }
        return false;
    }

private:
    Eval pred_;
};

class Project final : public Unary {
public:
    Project(OpPtr child, std::vector<Assignment> items) : Unary(std::move(child)), items_(std::move(items)) {}
    bool next(Row &row, Context &ctx) override {
        if (!child_->next(row, ctx)) return false;
        // Works in two passes so that each expression sees the row as the child gave it. With
        // slots 0 and 1 holding 1 and 2, swapping them gives 2 and 1; writing each value at once
        // would give 2 and 2. Slots that no item names keep their values.
        values_.clear();
        for (const Assignment &a : items_) values_.push_back(a.value(row, ctx));
        for (size_t i = 0; i < items_.size(); i++) setSlot(row, items_[i].slot, std::move(values_[i]));
        return true;
    }

private:
    std::vector<Assignment> items_;
    std::vector<Value> values_;
};

// Gives one row per element of the list. [1, 2] gives two rows, an empty list or null gives none,
// and a value that is not a list, say 5, counts as a list of one.
class Unwind final : public Unary {
public:
    Unwind(OpPtr child, Eval list, int slot) : Unary(std::move(child)), list_(std::move(list)), slot_(slot) {}
    bool next(Row &row, Context &ctx) override {
        // Loops because an input row may yield nothing, in which case the next one has to be tried
        // within the same call.
        for (;;) {
            checkLimits(ctx);
            if (pos_ < items_.size()) {
                // Each element starts from a fresh copy of the input row, so whatever the reader
                // did to the previous row does not show in this one.
                row = input_;
                setSlot(row, slot_, items_[pos_++]);
                return true;
            }
            if (!child_->next(input_, ctx)) return false;
            Value v = list_(input_, ctx);
            items_.clear();
            // Dropped before the new list is counted, so the count covers one list at a time and
            // not the sum over all input rows.
            held_.clear();
            pos_ = 0;
            // Measured while v is still whole, since the scalar case below moves it away.
            held_.add(ctx, valueBytes(v));
            if (v.kind() == Kind::List)
                items_ = v.asList();
            else if (!v.isNull())
                items_.push_back(std::move(v));
        }
    }
    void reset() override {
        Unary::reset();
        items_.clear();
        held_.clear();
        pos_ = 0;
    }

private:
    Eval list_;
    int slot_;
    Row input_;
    List items_;
    HeldBytes held_;
    size_t pos_ = 0;
};

// A negative limit means no limit. With skip 2 and limit 3, the first call pulls three rows and
// gives the third, the next two calls give the fourth and fifth, and the call after that ends
// without touching the child.
class SkipLimit final : public Unary {
public:
    SkipLimit(OpPtr child, int64_t skip, int64_t limit, bool pullFirst)
        : Unary(std::move(child)), skip_(skip), limit_(limit), pullFirst_(pullFirst) {}
    bool next(Row &row, Context &ctx) override {
        // With limit 0 the child would otherwise not be pulled at all, and work done by pulling it
        // would not happen. One pull is enough for a Buffered child to read its whole input; the
        // row it gives is discarded.
        if (pullFirst_ && limit_ == 0 && !pulled_) child_->next(row, ctx);
        pulled_ = true;
        // Tested before the child is pulled, so no row beyond the limit is asked for, nor the work
        // behind it done.
        if (limit_ >= 0 && given_ >= limit_) return false;
        // The count is kept between calls, so the skipping is done once. If the input ends first,
        // no row is given.
        while (skipped_ < skip_) {
            checkLimits(ctx);
            if (!child_->next(row, ctx)) return false;
            skipped_++;
        }
        if (!child_->next(row, ctx)) return false;
        given_++;
        return true;
    }
    void reset() override {
        Unary::reset();
        skipped_ = given_ = 0;
        pulled_ = false;
    }

private:
    int64_t skip_, limit_, skipped_ = 0, given_ = 0;
    bool pullFirst_, pulled_ = false;
};

// An operator that reads all of its input before giving rows.
class Buffered : public Unary {
public:
    using Unary::Unary;
    bool next(Row &row, Context &ctx) override {
        // The flag stays set after the last row, so a further call reports the end instead of
        // filling again from a spent child; reset clears it.
        if (!filled_) {
            fill(ctx);
            filled_ = true;
        }
        if (pos_ >= rows_.size()) {
            // Given out whole: what it held is its reader's now.
            rows_ = {};
            pos_ = 0;
            held_.clear();
            return false;
        }
        // Moved out, since each buffered row is given once; a second run has to fill again.
        row = std::move(rows_[pos_++]);
        return true;
    }
    void reset() override {
        Unary::reset();
        rows_.clear();
        held_.clear();
        pos_ = 0;
        filled_ = false;
    }

protected:
    // Keeps the rows in arrival order. An override has to leave its result in rows_ and count in
    // held_ what it keeps.
    virtual void fill(Context &ctx) {
        Row row;
        while (child_->next(row, ctx)) {
            held_.add(ctx, rowBytes(row));
            // A copy, as row is reused for the next pull.
            rows_.push_back(row);
        }
    }
    std::vector<Row> rows_;
    HeldBytes held_;  // of the rows read, until reset

private:
    size_t pos_ = 0;
    bool filled_ = false;
};

class Sort final : public Buffered {
public:
    Sort(OpPtr child, std::vector<SortKey> keys) : Buffered(std::move(child)), keys_(std::move(keys)) {}

private:
    void fill(Context &ctx) override {
        std::vector<std::pair<std::vector<Value>, Row>> keyed;
        Row row;
        while (child_->next(row, ctx)) {
            std::vector<Value> k;
            // The keys are worked out once per row and kept beside it, so the sort compares ready
            // values and evaluates no expression.
            for (const SortKey &key : keys_) k.push_back(key.value(row, ctx));
            held_.add(ctx, rowBytes(k) + rowBytes(row));
            keyed.emplace_back(std::move(k), row);
        }
        // The first key that differs decides, and rows equal on all keys keep their input order.
        // With a ascending and b descending, (1, 9) comes before (1, 5): a ties, and the
        // comparison on b is turned round. The final false for equal rows is needed for the strict
        // ordering that the standard sort demands.
        std::stable_sort(keyed.begin(), keyed.end(), [this](const auto &a, const auto &b) {
            for (size_t i = 0; i < keys_.size(); i++) {
                int c = orderCompare(a.first[i], b.first[i]);
                if (c != 0) return keys_[i].descending ? c > 0 : c < 0;
            }
            return false;
        });
        for (auto &k : keyed) rows_.push_back(std::move(k.second));
    }
    std::vector<SortKey> keys_;
};

// Passes on the first row for each combination of the listed slots, without waiting for the input
// to end. With slot 0 listed, (1, a), (1, b), (2, c) gives (1, a) and (2, c); the other slots come
// from that first row.
class Distinct final : public Unary {
public:
    Distinct(OpPtr child, std::vector<int> slots) : Unary(std::move(child)), slots_(std::move(slots)) {}
    bool next(Row &row, Context &ctx) override {
        while (child_->next(row, ctx)) {
            checkLimits(ctx);
            std::vector<Value> key;
            for (int s : slots_) key.push_back(slotOf(row, s));
            // Measured before the key is moved into the set, and counted below just when the set
            // kept it.
            size_t bytes = rowBytes(key);
            if (seen_.insert(std::move(key)).second) {
                held_.add(ctx, bytes);
                return true;
            }
        }
        return false;
    }
    void reset() override {
        Unary::reset();
        // Forgotten on reset, so each run under an Apply judges duplicates afresh.
        seen_.clear();
        held_.clear();
    }

private:
    std::vector<int> slots_;
    ValuesSet seen_;
    HeldBytes held_;
};

// Sorts rows into groups by key while reading, then gives one row per group in the order the
// groups were first seen.
class Aggregate final : public Buffered {
public:
    Aggregate(OpPtr child, std::vector<Assignment> keys, std::vector<AggregateCall> calls)
        : Buffered(std::move(child)), keys_(std::move(keys)), calls_(std::move(calls)) {}

private:
    // The first row supplies the slots that neither a key nor a call overwrites in the result.
    struct Group {
        Row first;
        std::vector<std::unique_ptr<Aggregator>> aggregators;
    };
    // Each group needs its own aggregators, as they gather state row by row.
    Group newGroup(Row first) {
        Group g{std::move(first), {}};
        for (const AggregateCall &c : calls_) g.aggregators.push_back(makeAggregator(c.name, c.distinct));
        return g;
    }
    void fill(Context &ctx) override {
        // Maps a key to a position in groups, not to a pointer, because groups may move its
        // elements as it grows. groupKeys runs parallel to groups under the same positions.
        ValuesMap<size_t> index;
        std::vector<Group> groups;
        std::vector<std::vector<Value>> groupKeys;
        Row row;
        std::vector<Value> args;
        while (child_->next(row, ctx)) {
            checkLimits(ctx);
            std::vector<Value> key;
            for (const Assignment &k : keys_) key.push_back(k.value(row, ctx));
            auto it = index.find(key);
            size_t g;
            if (it == index.end()) {
                // The key is held twice (index and groupKeys) beside the row.
                held_.add(ctx, 2 * rowBytes(key) + rowBytes(row));
                g = groups.size();
                groups.push_back(newGroup(row));
                // This copy has to come before the next line, which moves the key into the index.
                groupKeys.push_back(key);
                index.emplace(std::move(key), g);
            } else {
                g = it->second;
            }
            // Reached by both branches, so the row that opened a group is aggregated too. Calls
            // and aggregators share their positions.
            for (size_t i = 0; i < calls_.size(); i++) {
                args.clear();
                for (const Eval &a : calls_[i].args) args.push_back(a(row, ctx));
                if (holdsArguments(calls_[i])) held_.add(ctx, rowBytes(args));
                groups[g].aggregators[i]->add(args);
            }
        }
        // Without keys, empty input still makes one group, so a count over nothing gives a row
        // with 0. With keys, empty input gives no rows.
        if (groups.empty() && keys_.empty()) {
            groups.push_back(newGroup(Row{}));
            groupKeys.emplace_back();
        }
        for (size_t g = 0; g < groups.size(); g++) {
            Row out = std::move(groups[g].first);
            for (size_t i = 0; i < keys_.size(); i++) setSlot(out, keys_[i].slot, std::move(groupKeys[g][i]));
            for (size_t i = 0; i < calls_.size(); i++)
                setSlot(out, calls_[i].slot, groups[g].aggregators[i]->result());
            rows_.push_back(std::move(out));
        }
    }
    // collect and the percentiles keep what they are given (a DISTINCT one
    // counted as if it kept every argument).
    static bool holdsArguments(const AggregateCall &c) {
        // An exact comparison, so the names have to arrive in lower case.
        return c.name == "collect" || c.name == "percentilecont" || c.name == "percentiledisc";
    }
    std::vector<Assignment> keys_;
    std::vector<AggregateCall> calls_;
};

// Runs the inner operators once for each outer row and gives their rows. For outer rows A with two
// inner rows and B with none, it gives A's two; when optional, B follows with the null slots set
// to null.
class Apply final : public Unary {
public:
    Apply(OpPtr outer, OpPtr inner, std::shared_ptr<Row> argument, bool optional, std::vector<int> nullSlots)
        : Unary(std::move(outer)), inner_(std::move(inner)), argument_(std::move(argument)),
          optional_(optional), nullSlots_(std::move(nullSlots)) {}
    bool next(Row &row, Context &ctx) override {
        for (;;) {
            checkLimits(ctx);
            if (active_) {
                // The inner row is given as it comes, so it must itself carry the outer slots, as
                // it does when it grows from an Argument over the shared row.
                if (inner_->next(row, ctx)) {
                    found_ = true;
                    return true;
                }
                active_ = false;
                if (optional_ && !found_) {
                    row = *argument_;
                    for (int s : nullSlots_) setSlot(row, s, Value::null());
                    return true;
                }
            }
            // The outer row goes straight into the shared row, and that must happen before the
            // inner operators are reset and pulled. It is replaced only once they have run out.
            if (!child_->next(*argument_, ctx)) return false;
            inner_->reset();
            active_ = true;
            found_ = false;
        }
    }
    // The inner operators are left alone here, since next resets them before each outer row;
    // found_ is set afresh at the same place.
    void reset() override {
        Unary::reset();
        active_ = false;
    }
    std::vector<const Op *> inputs() const override { return {child_.get(), inner_.get()}; }

private:
    OpPtr inner_;
    std::shared_ptr<Row> argument_;
    bool optional_;
    std::vector<int> nullSlots_;
    bool active_ = false, found_ = false;
};

// Separates the work below from the work above: the input is finished before the first row leaves,
// so a step further up cannot change what the operators below are still reading.
class Eager final : public Buffered {
public:
    using Buffered::Buffered;
};

// Raises its error when pulled, not when built, so a branch that is not pulled does not fail.
class Failure final : public Op {
public:
    explicit Failure(KorveError error) : error_(std::move(error)) {}
    bool next(Row &, Context &) override { throw error_; }

private:
    KorveError error_;
};

// Changes the row in place, one row out for each row in. The step runs as rows are pulled, so a
// reader that stops early leaves it undone for the rest.
class Step final : public Unary {
public:
    Step(OpPtr child, RowStep step) : Unary(std::move(child)), step_(std::move(step)) {}
    bool next(Row &row, Context &ctx) override {
        if (!child_->next(row, ctx)) return false;
        checkLimits(ctx);
        step_(row, ctx);
        return true;
    }

private:
    RowStep step_;
};

// Turns one input row into any number of rows, gathered in out_ and given one by one.
class Expand final : public Unary {
public:
    Expand(OpPtr child, RowExpand expand, std::shared_ptr<const Op> inner)
        : Unary(std::move(child)), expand_(std::move(expand)), inner_(std::move(inner)) {}
    bool next(Row &row, Context &ctx) override {
        // A loop, not a single test, because an expansion may leave out_ empty; the next input row
        // is then tried.
        while (pos_ >= out_.size()) {
            checkLimits(ctx);
            out_.clear();
            pos_ = 0;
            if (!child_->next(input_, ctx)) return false;
            expand_(input_, ctx, out_);
        }
        row = std::move(out_[pos_++]);
        return true;
    }
    void reset() override {
        Unary::reset();
        out_.clear();
        pos_ = 0;
    }
    std::vector<const Op *> inputs() const override {
        if (!inner_) return {child_.get()};
        return {child_.get(), inner_.get()};
    }

private:
    RowExpand expand_;
    // Held just to be listed by inputs; it is neither pulled nor reset here.
    std::shared_ptr<const Op> inner_;
    Row input_;
    std::vector<Row> out_;
    size_t pos_ = 0;
};

}  // namespace

OpPtr makeArgument(std::shared_ptr<Row> source) { return std::make_unique<Argument>(std::move(source)); }
OpPtr makeFilter(OpPtr child, Eval pred) { return std::make_unique<Filter>(std::move(child), std::move(pred)); }
OpPtr makeProject(OpPtr child, std::vector<Assignment> items) {
    return std::make_unique<Project>(std::move(child), std::move(items));
}
OpPtr makeUnwind(OpPtr child, Eval list, int slot) {
    return std::make_unique<Unwind>(std::move(child), std::move(list), slot);
}
// Pass a negative limit for no limit.
OpPtr makeSkipLimit(OpPtr child, int64_t skip, int64_t limit, bool pullFirst) {
    return std::make_unique<SkipLimit>(std::move(child), skip, limit, pullFirst);
}
OpPtr makeSort(OpPtr child, std::vector<SortKey> keys) {
    return std::make_unique<Sort>(std::move(child), std::move(keys));
}
OpPtr makeDistinct(OpPtr child, std::vector<int> slots) {
    return std::make_unique<Distinct>(std::move(child), std::move(slots));
}
OpPtr makeAggregate(OpPtr child, std::vector<Assignment> keys, std::vector<AggregateCall> calls) {
    return std::make_unique<Aggregate>(std::move(child), std::move(keys), std::move(calls));
}
// The inner chain sees the outer row only if its Argument was made from this same shared row.
OpPtr makeApply(OpPtr outer, OpPtr inner, std::shared_ptr<Row> argument, bool optional, std::vector<int> nullSlots) {
    return std::make_unique<Apply>(std::move(outer), std::move(inner), std::move(argument), optional,
                                   std::move(nullSlots));
}
OpPtr makeEager(OpPtr child) { return std::make_unique<Eager>(std::move(child)); }
OpPtr makeFailure(KorveError error) { return std::make_unique<Failure>(std::move(error)); }
OpPtr makeStep(OpPtr child, RowStep step) { return std::make_unique<Step>(std::move(child), std::move(step)); }
OpPtr makeExpand(OpPtr child, RowExpand expand, std::shared_ptr<const Op> inner) {
    return std::make_unique<Expand>(std::move(child), std::move(expand), std::move(inner));
}

}  // namespace korve::exec
