// Temporal operands of the value operators.
#include "value/temporal_ops.h"

#include "temporal/operations.h"
#include "value/value_error.h"

namespace korve {

namespace {

// asTemporal returns a copy, so the caller supplies the holder that keeps it alive. The returned
// pointer points into that holder and is valid only until the holder is reassigned or destroyed.
// For other kinds the holder stays untouched.
const temporal::Duration *durationOf(const Value &v, temporal::Value &holder) {
    if (v.kind() != Kind::Duration) return nullptr;
    holder = v.asTemporal();
    return &std::get<temporal::Duration>(holder);
}

Value of(const temporal::Duration &d) { return Value::temporal(d); }

// duration * number (either way round for *) and duration / number.
Value scaled(const char *op, const Value &a, const Value &b, bool divide) {
    // One holder is enough for both operands: the second lookup runs only when the first found no
    // duration and therefore wrote nothing.
    temporal::Value holder;
    const temporal::Duration *d = durationOf(a, holder);
    const Value *factor = &b;
    // The operands may be swapped for * only, so 2 * duration works while 2 / duration ends in
    // failNoOperator. Duration * duration ends there too, because the factor is then not a number.
    if (!d && !divide) {
        d = durationOf(b, holder);
        factor = &a;
    }
    if (!d || !factor->isNumber()) failNoOperator(op, a, b);
    return temporalCall([&] {
        if (divide) {
            // Catches integer 0 as well as 0.0 and -0.0, which all compare equal to zero.
            if (factor->asNumber() == 0) failDivisionByZero();
            return of(temporal::divide(*d, factor->asNumber()));
        }
        // An Int stays 64-bit here, since going through asNumber could round it above 2^53.
        if (factor->kind() == Kind::Int) return of(temporal::multiply(*d, factor->asInt()));
        return of(temporal::multiply(*d, factor->asFloat()));
    });
}

}  // namespace

void failTemporal(const temporal::TemporalError &e) {
    failValue(ErrorKind::Argument,
              e.kind() == temporal::ErrorKind::Overflow ? "NumberOutOfRange" : "InvalidArgumentValue", e.message());
}

Value temporalAdd(const Value &a, const Value &b) {
    temporal::Value ha, hb;
    const temporal::Duration *da = durationOf(a, ha), *db = durationOf(b, hb);
    return temporalCall([&] {
        // This case must come first: a Duration is also temporal, so the next test would otherwise
        // accept a pair of durations.
        if (da && db) return of(temporal::add(*da, *db));
        if (db && a.isTemporal()) return Value::temporal(temporal::add(a.asTemporal(), *db));
        // The operands change places because the library's add expects the duration second.
        // Subtraction has no such case, so duration - date is refused.
        if (da && b.isTemporal()) return Value::temporal(temporal::add(b.asTemporal(), *da));
        failNoOperator("+", a, b);
    });
}

Value temporalSubtract(const Value &a, const Value &b) {
    temporal::Value ha, hb;
    const temporal::Duration *da = durationOf(a, ha), *db = durationOf(b, hb);
    return temporalCall([&] {
        if (da && db) return of(temporal::subtract(*da, *db));
        if (db && a.isTemporal()) return Value::temporal(temporal::subtract(a.asTemporal(), *db));
        failNoOperator("-", a, b);
    });
}

Value temporalMultiply(const Value &a, const Value &b) { return scaled("*", a, b, false); }

Value temporalDivide(const Value &a, const Value &b) { return scaled("/", a, b, true); }

Value temporalNegate(const Value &a) {
    temporal::Value holder;
    const temporal::Duration *d = durationOf(a, holder);
    if (!d) failValue(ErrorKind::Type, "InvalidArgumentType", std::string("cannot negate ") + kindName(a));
    return temporalCall([&] { return of(temporal::negate(*d)); });
}

Value temporalComponent(const Value &t, std::string_view key) {
    // Only the lookup can raise a library error, so only it is wrapped. The result is either an
    // integer, as for a year, or a string, as for a zone name.
    temporal::Component c = temporalCall([&] { return temporal::component(t.asTemporal(), key); });
    if (const auto *i = std::get_if<int64_t>(&c)) return Value::integer(*i);
    return Value::string(std::get<std::string>(c));
}

std::string temporalText(const Value &t) { return temporal::toString(t.asTemporal()); }

}  // namespace korve
