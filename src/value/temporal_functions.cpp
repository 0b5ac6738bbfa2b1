// The temporal functions: constructors of the six types (from text, maps,
// other values and the clocks), truncation, epoch conversions and the
// durations between two values.
#include <chrono>

#include "temporal/operations.h"
#include "temporal/zone.h"
#include "value/function_table.h"
#include "value/temporal_ops.h"

namespace korve {

namespace {

using temporal::Type;

// The instant of a clock: the statement's and transaction's from the
// context (the wall clock when the caller set none), realtime from the wall.
enum class Clock { Statement, Transaction, Realtime };

// Zero stands for "no instant". Realtime picks it on purpose, and a statement or transaction clock
// the caller left unset has it too, so in those cases the system clock is read below. Nothing is
// stored back into the context, so an unset clock is read anew on each call and two calls may see
// different instants.
temporal::DateTime instantOf(Clock clock, const FunctionContext &ctx) {
    int64_t nanos = clock == Clock::Statement ? ctx.statementEpochNanos
                    : clock == Clock::Transaction ? ctx.transactionEpochNanos
                                                  : 0;
    if (nanos == 0)
        nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // The quotient and remainder split the instant into whole seconds and the rest: 1,500,000,000
    // becomes 1 second and 500,000,000 nanoseconds. C++ division truncates toward zero, so before
    // 1970 both parts are zero or negative.
    return temporal::fromEpoch(nanos / temporal::NANOS_PER_SECOND, nanos % temporal::NANOS_PER_SECOND);
}

// A map argument as the library's component fields; the strings stay in `map`.
std::vector<temporal::Field> fieldsOf(const std::string &function, const Map &map) {
    // Text arguments become string_views into the map's own strings, so the map must stay alive
    // and unchanged for as long as the returned fields are used. The callers here keep it in their
    // argument vector and use the fields before returning.
    std::vector<temporal::Field> fields;
    fields.reserve(map.size());
    for (const MapEntry &e : map) {
        const Value &v = e.value;
        temporal::Arg arg;
        // Int and Float keep their own type instead of being merged into one number. Kinds outside
        // this chain, Null among them, end in badArgument, so a null component does not turn the
        // whole result into null.
        if (v.kind() == Kind::Int) arg = v.asInt();
        else if (v.kind() == Kind::Float) arg = v.asFloat();
        else if (v.kind() == Kind::String) arg = std::string_view(v.asString());
        else if (v.isTemporal()) arg = v.asTemporal();
        else badArgument(function, v);
        fields.push_back(temporal::Field{e.key, std::move(arg)});
    }
    return fields;
}

// A zone argument: a name, or none for the context's default zone.
temporal::Zone zoneArgument(const std::string &function, const std::vector<Value> &args, const FunctionContext &ctx) {
    // Only a missing argument selects the default zone. atClock has dealt with null and maps
    // before calling this, so what is refused on the next line is an argument of some other kind,
    // such as an integer.
    if (args.empty()) return temporal::zoneFromName(ctx.defaultTimeZone);
    if (args[0].kind() != Kind::String) badArgument(function, args[0]);
    return temporal::zoneFromName(args[0].asString());
}

// date(), date(text), date(map), date(other) and the same for every type.
Value construct(Type type, const std::string &name, const std::vector<Value> &args, FunctionContext &ctx) {
    // The whole body runs inside temporalCall, zone lookup included, so a TemporalError from any
    // step reaches the caller as the engine's error.
    return temporalCall([&] {
        // The instant is read once and handed to whichever branch needs it, so every part of one
        // result comes from the same moment. Text and conversions from another temporal value do
        // not use it.
        const temporal::DateTime now = instantOf(Clock::Statement, ctx);
        if (args.empty()) {
            temporal::Zone zone = temporal::zoneFromName(ctx.defaultTimeZone);
            return Value::temporal(temporal::current(type, now, &zone));
        }
        const Value &a = args[0];
        switch (a.kind()) {
            case Kind::Null: return Value::null();
            case Kind::String: return Value::temporal(temporal::parse(type, a.asString()));
            case Kind::Map: {
                std::vector<temporal::Field> fields = fieldsOf(name, a.asMap());
                return Value::temporal(temporal::construct(type, fields, &now));
            }
            // Every temporal kind goes on to convert, a Duration too, because isTemporal covers
            // it; which pairs of types can be converted is the library's decision. Integers, lists
            // and other kinds stop at badArgument.
            default:
                if (!a.isTemporal()) badArgument(name, a);
                return Value::temporal(temporal::convert(type, a.asTemporal()));
        }
    });
}

// date.statement([zone]) and the other clocks; a map argument selects
// components as date(map) does, with the clock's instant as the present.  A
// null argument gives null.
Value atClock(Type type, Clock clock, const std::string &name, const std::vector<Value> &args,
              FunctionContext &ctx) {
    // This has to come before zoneArgument, which would refuse a null as not being a string.
    if (!args.empty() && args[0].isNull()) return Value::null();
    return temporalCall([&] {
        const temporal::DateTime now = instantOf(clock, ctx);
        // A map takes the place of the zone argument, so this branch never consults the context's
        // default zone; the clock contributes only the present instant.
        if (!args.empty() && args[0].kind() == Kind::Map) {
            std::vector<temporal::Field> fields = fieldsOf(name, args[0].asMap());
            return Value::temporal(temporal::construct(type, fields, &now));
        }
        temporal::Zone zone = zoneArgument(name, args, ctx);
        return Value::temporal(temporal::current(type, now, &zone));
    });
}

// <type>.truncate(unit, value[, map]).
Value truncated(Type type, const std::string &name, const std::vector<Value> &args) {
    // Both arguments are indexed without a size check, relying on the minimum of two that addType
    // registers. The null test also precedes the kind tests, so a null unit gives null even when
    // the value is of a wrong kind.
    if (args[0].isNull() || args[1].isNull()) return Value::null();
    if (args[0].kind() != Kind::String) badArgument(name, args[0]);
    if (!args[1].isTemporal()) badArgument(name, args[1]);
    std::vector<temporal::Field> overrides;
    // A null map counts as an omitted one and leaves the overrides empty, unlike a null unit or
    // value, which makes the result null.
    if (args.size() > 2 && !args[2].isNull()) {
        if (args[2].kind() != Kind::Map) badArgument(name, args[2]);
        overrides = fieldsOf(name, args[2].asMap());
    }
    return temporalCall([&] {
        return Value::temporal(temporal::truncate(type, args[0].asString(), args[1].asTemporal(), overrides));
    });
}

// Adds five entries for one type: the plain constructor, one for each of the three clocks, and
// truncate. The two numbers in each entry are the least and greatest argument counts, and the
// functions above index their arguments on that basis. The lambdas capture type and names by value
// because they outlive this call.
void addType(std::vector<Function> &out, Type type) {
    const std::string base = temporal::typeName(type);
    out.push_back(Function{base, 0, 1, [type, base](const std::vector<Value> &args, FunctionContext &ctx) {
                               return construct(type, base, args, ctx);
                           }});
    const std::pair<const char *, Clock> clocks[] = {
        {".statement", Clock::Statement}, {".transaction", Clock::Transaction}, {".realtime", Clock::Realtime}};
    for (const auto &[suffix, which] : clocks) {
        std::string name = base + suffix;
        // An ordinary variable for the lambda to capture; before C++20 a lambda could not capture
        // a structured binding such as which.
        Clock clock = which;
        out.push_back(Function{name, 0, 1, [type, clock, name](const std::vector<Value> &args, FunctionContext &ctx) {
                                   return atClock(type, clock, name, args, ctx);
                               }});
    }
    std::string truncate = base + ".truncate";
    out.push_back(Function{truncate, 2, 3, [type, truncate](const std::vector<Value> &args, FunctionContext &) {
                               return truncated(type, truncate, args);
                           }});
}

// Takes text or a map only; another Duration is refused, unlike in construct, where a value of the
// same type is converted. No present instant is passed along, since the components of a length of
// time do not depend on one.
Value duration(const std::vector<Value> &args) {
    const Value &a = args[0];
    return temporalCall([&] {
        if (a.kind() == Kind::String) return Value::temporal(temporal::parse(Type::Duration, a.asString()));
        if (a.kind() != Kind::Map) badArgument("duration", a);
        std::vector<temporal::Field> fields = fieldsOf("duration", a.asMap());
        return Value::temporal(temporal::construct(Type::Duration, fields));
    });
}

// Nothing is converted: a Float is refused even when it is whole, so 3.0 fails where 3 passes.
int64_t integerArgument(const std::string &function, const Value &v) {
    if (v.kind() != Kind::Int) badArgument(function, v);
    return v.asInt();
}

// The arguments are checked in order, so when both are wrong the error concerns the seconds. The
// count of two given at registration is what makes args[1] valid.
Value fromEpoch(const std::vector<Value> &args) {
    int64_t seconds = integerArgument("datetime.fromepoch", args[0]);
    int64_t nanos = integerArgument("datetime.fromepoch", args[1]);
    return temporalCall([&] { return Value::temporal(temporal::fromEpoch(seconds, nanos)); });
}

Value fromEpochMillis(const std::vector<Value> &args) {
    int64_t millis = integerArgument("datetime.fromepochmillis", args[0]);
    return temporalCall([&] { return Value::temporal(temporal::fromEpochMillis(millis)); });
}

// duration.between and its inMonths, inDays, inSeconds forms.
template <temporal::Duration (*Between)(const temporal::Value &, const temporal::Value &)>
Function between(std::string name) {
    // The library function is a template argument, so the lambda captures nothing and each of the
    // four registered forms gets its own instantiation with a direct call.
    return nullPropagating(std::move(name), 2, [](const std::vector<Value> &args) {
        // Duration has to be excluded by name because isTemporal is true for it as well. The two
        // values may be of different kinds, such as a Date and a DateTime; they are passed on as
        // they are.
        for (const Value &a : args)
            if (!a.isTemporal() || a.kind() == Kind::Duration) badArgument("duration.between", a);
        return temporalCall([&] { return Value::temporal(Between(args[0].asTemporal(), args[1].asTemporal())); });
    });
}

}  // namespace

// Builds the table afresh on each call: five types with five entries each, then duration, two
// epoch conversions and four forms of between, 32 in all.
std::vector<Function> temporalFunctions() {
    std::vector<Function> out;
    // Duration is left out of this list, so it gets no clock or truncate variants; its constructor
    // is registered separately below.
    for (Type t : {Type::Date, Type::LocalTime, Type::Time, Type::LocalDateTime, Type::DateTime}) addType(out, t);
    out.push_back(unary("duration", [](const Value &a) { return duration({a}); }));
    out.push_back(nullPropagating("datetime.fromepoch", 2, fromEpoch));
    out.push_back(nullPropagating("datetime.fromepochmillis", 1, fromEpochMillis));
    out.push_back(between<temporal::between>("duration.between"));
    out.push_back(between<temporal::inMonths>("duration.inmonths"));
    out.push_back(between<temporal::inDays>("duration.indays"));
    out.push_back(between<temporal::inSeconds>("duration.inseconds"));
    return out;
}

}  // namespace korve
