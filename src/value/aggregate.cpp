// Cypher's aggregating functions.
#include "value/aggregate.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "value/hash.h"
#include "value/operators.h"
#include "value/value_error.h"

namespace korve {

namespace {

// Folds the rows of one group into a single value: the caller feeds rows to add() and then asks
// for result(). Each class keeps just the running state its function needs, such as a counter, a
// total, the best value so far or the list of values. Null first arguments leave that state alone,
// except under count(*). make() picks the class by name, and makeAggregator() can wrap it in a
// filter that drops repeated first arguments.
class Count : public Aggregator {
public:
    explicit Count(bool rows) : rows_(rows) {}
    void add(const std::vector<Value> &args) override {
        if (rows_ || !args[0].isNull()) n_++;
    }
    Value result() override { return Value::integer(n_); }

private:
    bool rows_;  // count(*): every row, nulls too
    int64_t n_ = 0;
};

// Throws for a non-number and otherwise hands back the same reference, so the check fits inside an
// expression.
const Value &numberArg(const char *function, const Value &v) {
    if (!v.isNumber()) failArgumentType(function, "a number", v);
    return v;
}

// A number, or a duration where durations add up; numbers and durations do
// not mix.
const Value &summand(const char *function, const Value &v, const Value &soFar) {
    // soFar is the accumulator, and its kind fixes what may follow: null accepts either sort, a
    // duration only durations, a number only numbers. Strings and lists must be stopped here
    // because korve::add would concatenate them.
    if (v.kind() == Kind::Duration && (soFar.isNull() || soFar.kind() == Kind::Duration)) return v;
    if (v.isNumber() && (soFar.isNull() || soFar.isNumber())) return v;
    failArgumentType(function, soFar.isNull() ? "numbers or durations" : kindName(soFar), v);
}

class Sum : public Aggregator {
public:
    void add(const std::vector<Value> &args) override {
        if (args[0].isNull()) return;
        const Value &v = summand("sum()", args[0], total_);
        // The qualifier is needed because the member add() hides the free function. Integers stay
        // integers until a float joins them, and an integer overflow throws.
        total_ = total_.isNull() ? v : korve::add(total_, v);
    }
    // The sum of no rows is the integer 0.
    Value result() override { return total_.isNull() ? Value::integer(0) : total_; }

private:
    Value total_;  // null until the first row
};

class Avg : public Aggregator {
public:
    void add(const std::vector<Value> &args) override {
        if (args[0].isNull()) return;
        const Value &v = summand("avg()", args[0], first_);
        // Must be set after summand() has checked the value, since a rejected value must not
        // decide the kind.
        if (first_.isNull()) first_ = v;
        n_++;
        if (v.isNumber())
            sum_ += v.asNumber();
        else
            durations_ = durations_.isNull() ? v : korve::add(durations_, v);
    }
    Value result() override {
        if (!n_) return Value::null();
        // The average of numbers is a float even for integers: 1 and 2 give 3.0 / 2 = 1.5.
        if (first_.isNumber()) return Value::real(sum_ / static_cast<double>(n_));
        return divide(durations_, Value::integer(n_));
    }

private:
    Value first_;  // the first value, which decides numbers or durations
    int64_t n_ = 0;
    double sum_ = 0;  // in floating point: integers may sum past 64 bits
    Value durations_;
};

// min and max by the global sort order.
class Extreme : public Aggregator {
public:
    explicit Extreme(int want) : want_(want) {}
    void add(const std::vector<Value> &args) override {
        const Value &v = args[0];
        if (v.isNull()) return;
        // Multiplying by want_ flips the comparison for min: with best 5 and a new 3 the order is
        // negative, times -1 is positive, so 3 replaces 5. The strict test keeps the earlier of
        // two equal values.
        if (best_.isNull() || orderCompare(v, best_) * want_ > 0) best_ = v;
    }
    Value result() override { return best_; }

private:
    int want_;  // -1 min, 1 max
    Value best_;
};

class Collect : public Aggregator {
public:
    void add(const std::vector<Value> &args) override {
        // With no row kept, the result is an empty list, not null.
        if (!args[0].isNull()) items_.push_back(args[0]);
    }
    Value result() override { return Value::list(items_); }

private:
    List items_;
};

class Percentile : public Aggregator {
public:
    explicit Percentile(bool continuous) : continuous_(continuous) {}
    void add(const std::vector<Value> &args) override {
        // Taken from the first row and kept, even if that row's value is null, so a bad percentile
        // throws there. Later rows' second arguments are not read.
        if (!percentile_) percentile_ = checkedPercentile(args[1]);
        if (args[0].isNull()) return;
        values_.push_back(numberArg(continuous_ ? "percentileCont()" : "percentileDisc()", args[0]));
    }
    Value result() override {
        if (values_.empty()) return Value::null();
        std::sort(values_.begin(), values_.end(), [](const Value &a, const Value &b) { return orderCompare(a, b) < 0; });
        // percentile_ is set here, because add() fills it before it stores a value and values_ is
        // not empty.
        double p = *percentile_, n = static_cast<double>(values_.size());
        if (!continuous_) {
            // Picks a stored value by rank, so its kind is kept. With p = 0.5 and four values,
            // ceil(2) - 1 = 1 gives the second; p = 0 would give -1, hence the max.
            double at = std::max(0.0, std::ceil(p * n) - 1);
            return values_[static_cast<size_t>(at)];
        }
        // Interpolates between the two neighbours: for 10, 20, 30, 40 and p = 0.5 the position is
        // 1.5, giving 20 + 10 * 0.5 = 25. On a whole position lo equals hi and the fraction is 0.
        double position = p * (n - 1);
        auto lo = static_cast<size_t>(std::floor(position)), hi = static_cast<size_t>(std::ceil(position));
        double a = values_[lo].asNumber(), b = values_[hi].asNumber();
        return Value::real(a + (b - a) * (position - static_cast<double>(lo)));
    }

private:
    static double checkedPercentile(const Value &p) {
        if (!p.isNumber()) failArgumentType("a percentile", "a number", p);
        double d = p.asNumber();
        // Written as a negation so that NaN, which fails both comparisons, is rejected too.
        if (!(d >= 0 && d <= 1))
            failValue(ErrorKind::Argument, "NumberOutOfRange", "a percentile must be between 0.0 and 1.0");
        return d;
    }
    bool continuous_;
    std::optional<double> percentile_;
    List values_;
};

// Standard deviation by Welford's running variance.
class StDev : public Aggregator {
public:
    explicit StDev(bool sample) : sample_(sample) {}
    void add(const std::vector<Value> &args) override {
        if (args[0].isNull()) return;
        double x = numberArg(sample_ ? "stDev()" : "stDevP()", args[0]).asNumber();
        n_++;
        double delta = x - mean_;
        mean_ += delta / static_cast<double>(n_);
        // Needs the old mean in delta and the new one in mean_, so the order of these steps
        // matters. For 2 and 4, the second row has delta 2 and mean 3, adding 2 * 1 = 2.
        squares_ += delta * (x - mean_);
    }
    Value result() override {
        // A sample divides by one less than the count. No rows, or a single row in a sample, leave
        // no positive divisor and give 0.0.
        int64_t d = sample_ ? n_ - 1 : n_;
        return Value::real(d > 0 ? std::sqrt(squares_ / static_cast<double>(d)) : 0.0);
    }

private:
    bool sample_;
    int64_t n_ = 0;
    double mean_ = 0, squares_ = 0;
};

// Passes on the rows whose first argument it has not seen yet; nulls are
// passed on for the inner aggregator to skip.
class Distinct : public Aggregator {
public:
    explicit Distinct(std::unique_ptr<Aggregator> inner) : inner_(std::move(inner)) {}
    void add(const std::vector<Value> &args) override {
        // The tests run left to right: count(*) has no argument to look at, and nulls never enter
        // seen_. 1 and 1.0 are equivalent, so only the first of them passes.
        if (args.empty() || args[0].isNull() || seen_.insert(args[0]).second) inner_->add(args);
    }
    Value result() override { return inner_->result(); }

private:
    std::unique_ptr<Aggregator> inner_;
    std::unordered_set<Value, ValueHash, ValueEquivalent> seen_;
};

// Matches exactly, so callers must pass the name in lower case.
std::unique_ptr<Aggregator> make(std::string_view name) {
    if (name == "count") return std::make_unique<Count>(false);
    if (name == "count(*)") return std::make_unique<Count>(true);
    if (name == "sum") return std::make_unique<Sum>();
    if (name == "avg") return std::make_unique<Avg>();
    if (name == "min") return std::make_unique<Extreme>(-1);
    if (name == "max") return std::make_unique<Extreme>(1);
    if (name == "collect") return std::make_unique<Collect>();
    if (name == "percentilecont") return std::make_unique<Percentile>(true);
    if (name == "percentiledisc") return std::make_unique<Percentile>(false);
    if (name == "stdev") return std::make_unique<StDev>(true);
    if (name == "stdevp") return std::make_unique<StDev>(false);
    return nullptr;
}

}  // namespace

std::unique_ptr<Aggregator> makeAggregator(std::string_view lowerName, bool distinct) {
    std::unique_ptr<Aggregator> a = make(lowerName);
    // An unknown name stays nullptr instead of being wrapped, so callers can still test for it.
    if (a && distinct) return std::make_unique<Distinct>(std::move(a));
    return a;
}

// Builds an aggregator just to see whether the name is known, then drops it. "count(*)" answers
// false although makeAggregator() accepts it.
bool isAggregateName(std::string_view lowerName) { return lowerName != "count(*)" && make(lowerName) != nullptr; }

}  // namespace korve
