// The function registry: every table, indexed by lower-case name.
#include "value/functions.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "value/function_table.h"

namespace korve {

namespace {

// Gathers the three function tables into one registry on the first lookup and finds entries by
// lower-cased name. The wrappers build table entries that answer null before the body runs, so
// bodies need no null case.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct Registry {
    std::vector<Function> functions;
    // Holds positions in functions, which stay right while the vector grows.
    std::unordered_map<std::string, size_t> byName;

    Registry() {
        for (auto table : {scalarFunctions, graphFunctions, temporalFunctions})
            for (Function &f : table()) functions.push_back(std::move(f));
        // Names are stored as given, so tables must use lower case. emplace keeps the first of two
        // equal names.
        for (size_t i = 0; i < functions.size(); i++) byName.emplace(functions[i].name, i);
    }
};

}  // namespace

const Function *findFunction(std::string_view name) {
    // Built once and never changed, so returned pointers stay valid.
    static const Registry registry;
    auto it = registry.byName.find(asciiLower(name));
    return it == registry.byName.end() ? nullptr : &registry.functions[it->second];
}

void badArgument(const std::string &function, const Value &v) {
    failValue(ErrorKind::Type, "InvalidArgumentValue",
              function + "() does not accept an argument of type " + kindName(v));
}

// False for an empty argument list.
bool anyNull(const std::vector<Value> &args) {
    return std::any_of(args.begin(), args.end(), [](const Value &v) { return v.isNull(); });
}

Function nullPropagating(std::string name, int arity, Value (*body)(const std::vector<Value> &)) {
    return Function{std::move(name), arity, arity, [body](const std::vector<Value> &args, FunctionContext &) {
                        return anyNull(args) ? Value::null() : body(args);
                    }};
}

Function unary(std::string name, Value (*body)(const Value &)) {
    // Reads args[0] unchecked: the caller must enforce the arity first.
    return Function{std::move(name), 1, 1, [body](const std::vector<Value> &args, FunctionContext &) {
                        return args[0].isNull() ? Value::null() : body(args[0]);
                    }};
}

}  // namespace korve
