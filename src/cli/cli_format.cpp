// Result formats of the console client.
#include "cli/cli_format.h"

#include <cstring>

#include "cli/cli_width.h"
#include "protocol/format.h"

namespace korvecli {

// Turns msgpack result values into text and prints whole replies as a table, CSV, TSV or JSON
// lines. Two renderers do the value work: display() writes the readable pattern form and json()
// the JSON form, while CSV and TSV cells keep strings and temporal values bare and otherwise fall
// back on the display form. A sink needs header() before row(), because it stores the column names
// and clears the held rows and widths that row(), printHeld() and summary() share. Table rows wait
// in cells_ until a batch is full or summary() arrives; the other formats write each row at once.
bool parseFormat(const char *text, OutputFormat *format) {
    static constexpr std::pair<const char *, OutputFormat> names[] = {
        {"table", OutputFormat::Table}, {"csv", OutputFormat::Csv}, {"tsv", OutputFormat::Tsv},
        {"json", OutputFormat::Json},   {"raw", OutputFormat::Raw},
    };
    for (auto [name, f] : names)
        if (std::strcmp(text, name) == 0) {
            *format = f;
            return true;
        }
    // The match is exact and case-sensitive, so "CSV" is refused though "csv" is accepted; *format
    // keeps its earlier value here.
    return false;
}

namespace {

// The view borrows the object's bytes and must not outlive them. The union is read unchecked, so
// callers test for type STR first.
std::string_view strOf(const msgpack::object &o) { return {o.via.str.ptr, o.via.str.size}; }

// Text in double quotes with the characters that would break a line or a
// cell escaped.
void quote(std::string &out, std::string_view s, char q) {
    out += q;
    // Unsigned on purpose: with a signed char the bytes of UTF-8 text would be negative, pass the
    // < 0x20 test below and be escaped one by one.
    for (unsigned char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c == static_cast<unsigned char>(q)) {
                out += '\\';
                out += q;
            } else if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += q;
}

// The payload of a graph value, or a NIL object when it cannot be read.
struct Ext {
    int8_t type;
    // Owns the memory behind the unpacked objects: references obtained through at() are good only
    // while this Ext lives.
    msgpack::object_handle payload;
    // A size of 0 accepts an array of whatever length, which paths need; another size must match
    // exactly. A default handle holds NIL and so fails both ways.
    bool ok(uint32_t size) const {
        const msgpack::object &p = payload.get();
        return p.type == msgpack::type::ARRAY && (size == 0 || p.via.array.size == size);
    }
    // The index is not checked: call ok() with a size above i first.
    const msgpack::object &at(uint32_t i) const { return payload.get().via.array.ptr[i]; }
};

Ext unpackExt(const msgpack::object &o) {
    Ext e{o.via.ext.type(), {}};
    // One damaged value must not end the printing of a whole result. The empty handle makes ok()
    // false, and the callers then write a placeholder such as (?) or null.
    try {
        e.payload = msgpack::unpack(o.via.ext.data(), o.via.ext.size);
    } catch (const std::exception &) {
        e.payload = msgpack::object_handle();
    }
    return e;
}

// Declared ahead because DISPLAY_STYLE needs its address, while its own helpers need DISPLAY_STYLE
// to render properties.
void displayGraph(std::string &out, const msgpack::object &o);
void quoteDouble(std::string &out, std::string_view s) { quote(out, s, '"'); }

// The readable layout: strings with every control character escaped, graph
// values without their ids.
constexpr ValueStyle DISPLAY_STYLE{quoteDouble, displayGraph};

void display(std::string &out, const msgpack::object &o) { renderValue(out, o, DISPLAY_STYLE); }


// (:L1:L2 {props}); the node's id goes to *id when asked.
void displayNode(std::string &out, const Ext &e, long long *id = nullptr) {
    if (!e.ok(3)) {
        out += "(?)";
        return;
    }
    // -1 stands for an id that is not a non-negative integer; displayPath() compares this id with
    // the start of the next relationship.
    if (id) *id = e.at(0).type == msgpack::type::POSITIVE_INTEGER ? static_cast<long long>(e.at(0).via.u64) : -1;
    std::string inner;
    const msgpack::object &labels = e.at(1);
    // The type test sits in the loop condition, so labels that are not an array simply print none;
    // entries that are not strings are passed over.
    for (uint32_t i = 0; labels.type == msgpack::type::ARRAY && i < labels.via.array.size; i++)
        if (labels.via.array.ptr[i].type == msgpack::type::STR) (inner += ':') += strOf(labels.via.array.ptr[i]);
    std::string props;
    renderProperties(props, e.at(2), DISPLAY_STYLE);
    // With no label in front, the properties lose their first character, the separating space:
    // ({name: "Ann"}) rather than ( {name: "Ann"}).
    if (inner.empty() && !props.empty()) props.erase(0, 1);
    out += '(' + inner + props + ')';
}

long long idOf(const msgpack::object &o) {
    return o.type == msgpack::type::POSITIVE_INTEGER ? static_cast<long long>(o.via.u64) : -1;
}

// [:TYPE {props}]
void displayRel(std::string &out, const Ext &e) {
    // The five fields are id, type, start, end and properties; only the type and the properties
    // are shown.
    if (!e.ok(5)) {
        out += "[?]";
        return;
    }
    out += "[:";
    if (e.at(1).type == msgpack::type::STR) out += strOf(e.at(1));
    renderProperties(out, e.at(4), DISPLAY_STYLE);
    out += ']';
}

// Every node, and each relationship with its direction along the path.
void displayPath(std::string &out, const Ext &e) {
    // A path has no fixed length, so it only has to be an array.
    if (!e.ok(0)) {
        out += "<?>";
        return;
    }
    const msgpack::object &p = e.payload.get();
    // Id of the node printed last, kept up to date by displayNode() and used to find each
    // relationship's direction.
    long long prev = -1;
    for (uint32_t i = 0; i < p.via.array.size; i++) {
        const msgpack::object &item = p.via.array.ptr[i];
        if (item.type != msgpack::type::EXT) continue;
        Ext part = unpackExt(item);
        if (part.type == V2_EXT_NODE) {
            displayNode(out, part, &prev);
        } else if (part.type == V2_EXT_RELATIONSHIP && part.ok(5)) {
            // A relationship is stored with its own start node, whichever way the path walks it.
            // After node 7, one that starts at 7 prints as -[:R]-> and one that starts at 9 as
            // <-[:R]-.
            bool forward = idOf(part.at(2)) == prev;
            out += forward ? "-" : "<-";
            displayRel(out, part);
            out += forward ? "->" : "-";
        }
    }
}

void displayGraph(std::string &out, const msgpack::object &o) {
    Ext e = unpackExt(o);
    if (e.type == V2_EXT_NODE)
        displayNode(out, e);
    else if (e.type == V2_EXT_RELATIONSHIP)
        displayRel(out, e);
    else if (e.type == V2_EXT_PATH)
        displayPath(out, e);
    else
        out += "(value of type " + std::to_string(e.type) + ")";
}

// Declared ahead because the array, map and graph writers below call it for their elements, and it
// calls them in turn.
void json(std::string &out, const msgpack::object &o);

void jsonString(std::string &out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void jsonMap(std::string &out, const msgpack::object &map) {
    out += '{';
    // An object that is not a map gives {}, so the output stays well formed; jsonArray() likewise
    // gives [].
    for (uint32_t i = 0; map.type == msgpack::type::MAP && i < map.via.map.size; i++) {
        const auto &kv = map.via.map.ptr[i];
        if (i) out += ',';
        // JSON keys must be strings, so another kind of key is written as its display text in
        // quotes. Both branches end as a string_view, and the temporary string behind the second
        // lives until jsonString() returns.
        jsonString(out, kv.key.type == msgpack::type::STR ? strOf(kv.key) : displayValue(kv.key));
        out += ':';
        json(out, kv.val);
    }
    out += '}';
}

void jsonArray(std::string &out, const msgpack::object &a) {
    out += '[';
    for (uint32_t i = 0; a.type == msgpack::type::ARRAY && i < a.via.array.size; i++) {
        if (i) out += ',';
        json(out, a.via.array.ptr[i]);
    }
    out += ']';
}

void jsonExt(std::string &out, const msgpack::object &o) {
    std::string text;
    // Temporal values also arrive as extension types, so they are tried before the payload is
    // unpacked as a graph value.
    if (v2TemporalText(o, &text)) return jsonString(out, text);
    Ext e = unpackExt(o);
    if (e.type == V2_EXT_NODE && e.ok(3)) {
        out += "{\"id\":";
        json(out, e.at(0));
        out += ",\"labels\":";
        jsonArray(out, e.at(1));
        out += ",\"properties\":";
        jsonMap(out, e.at(2));
        out += '}';
    } else if (e.type == V2_EXT_RELATIONSHIP && e.ok(5)) {
        out += "{\"id\":";
        json(out, e.at(0));
        out += ",\"type\":";
        json(out, e.at(1));
        out += ",\"start\":";
        json(out, e.at(2));
        out += ",\"end\":";
        json(out, e.at(3));
        out += ",\"properties\":";
        jsonMap(out, e.at(4));
        out += '}';
    } else if (e.type == V2_EXT_PATH && e.ok(0)) {
        std::string nodes, rels;
        const msgpack::object &p = e.payload.get();
        for (uint32_t i = 0; i < p.via.array.size; i++) {
            // Nodes and relationships alternate in a path, starting with a node: items n0, r0, n1
            // give nodes [n0,n1] and relationships [r0].
            std::string &to = i % 2 ? rels : nodes;
            if (!to.empty()) to += ',';
            json(to, p.via.array.ptr[i]);
        }
        out += "{\"nodes\":[" + nodes + "],\"relationships\":[" + rels + "]}";
    } else {
        // An unknown type or an unreadable payload still has to leave a valid JSON value after the
        // key or comma already written.
        out += "null";
    }
}

void json(std::string &out, const msgpack::object &o) {
    switch (o.type) {
    case msgpack::type::NIL: out += "null"; break;
    case msgpack::type::BOOLEAN: out += o.via.boolean ? "true" : "false"; break;
    case msgpack::type::POSITIVE_INTEGER: out += std::to_string(o.via.u64); break;
    case msgpack::type::NEGATIVE_INTEGER: out += std::to_string(o.via.i64); break;
    // Both widths keep their value in via.f64. Comparing a number with itself finds NaN;
    // subtracting it from itself gives 0 when finite but NaN for an infinity, which the second
    // test finds.
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        // JSON has no NaN or infinity.
        if (o.via.f64 != o.via.f64 || o.via.f64 - o.via.f64 != 0)
            out += "null";
        else
            display(out, o);  // the same number text as the table
        break;
    case msgpack::type::STR: jsonString(out, strOf(o)); break;
    case msgpack::type::BIN: out += "null"; break;
    case msgpack::type::ARRAY: jsonArray(out, o); break;
    case msgpack::type::MAP: jsonMap(out, o); break;
    case msgpack::type::EXT: jsonExt(out, o); break;
    }
}

// A cell of CSV or TSV: strings as they are, everything else as the table
// shows it; null is empty.
std::string plainCell(const msgpack::object &o) {
    // A null cell and an empty string both come out as nothing between the separators.
    if (o.type == msgpack::type::NIL) return "";
    if (o.type == msgpack::type::STR) return std::string(strOf(o));
    if (std::string text; v2TemporalText(o, &text)) return text;
    return displayValue(o);
}

std::string csvField(const std::string &s) {
    // Quotes are added only when a separator, a quote or a line break would otherwise split the
    // field. For example, say "hi" becomes "say ""hi""", with each inner quote doubled.
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + '"';
}

std::string tsvField(const std::string &s) {
    std::string out;
    // Escaping tabs and line breaks keeps one row on one line. The backslash is doubled as well,
    // so that a literal \t in the data can be told from an escaped tab.
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

}  // namespace

std::string displayValue(const msgpack::object &value) {
    std::string out;
    display(out, value);
    return out;
}

std::string jsonValue(const msgpack::object &value) {
    std::string out;
    json(out, value);
    return out;
}

bool FormatSink::header(const std::vector<std::string> &columns) {
    columns_ = columns;
    cells_.clear();
    // Empty widths tell printHeld() that the header of this result has not been measured and shown
    // yet.
    widths_.clear();
    tableRows_ = 0;
    // A table shows its header only once the widths are known, and JSON repeats the names in every
    // row. The rest write it now, Raw in the same form as TSV.
    if (columns.empty() || format_ == OutputFormat::Table || format_ == OutputFormat::Json) return true;
    std::string line;
    for (size_t i = 0; i < columns.size(); i++)
        line += (i ? (format_ == OutputFormat::Csv ? "," : "\t") : "") +
                (format_ == OutputFormat::Csv ? csvField(columns[i]) : tsvField(columns[i]));
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size();
}

bool FormatSink::row(const msgpack::object &row) {
    // A row that is not an array is passed over and counts as success, so the reply goes on.
    if (row.type != msgpack::type::ARRAY) return true;
    std::string line;
    uint32_t n = row.via.array.size;
    if (format_ == OutputFormat::Table) {
        std::vector<std::string> cells;
        for (uint32_t j = 0; j < n; j++) cells.push_back(displayValue(row.via.array.ptr[j]));
        cells_.push_back(std::move(cells));
        // Counted apart from cells_, which printHeld() empties after each batch; summary() needs
        // to know whether the table had rows at all.
        tableRows_++;
        // A long result is shown in the widths of its first rows rather
        // than held whole.
        return cells_.size() < TABLE_ROWS_HELD || printHeld();
    }
    if (format_ == OutputFormat::Json) {
        line += '{';
        for (uint32_t j = 0; j < n; j++) {
            if (j) line += ',';
            // A cell beyond the known columns is named by its position from 0, so a third cell
            // without a column gets the key "2".
            jsonString(line, j < columns_.size() ? columns_[j] : std::to_string(j));
            line += ':';
            json(line, row.via.array.ptr[j]);
        }
        line += '}';
    } else {
        for (uint32_t j = 0; j < n; j++) {
            std::string cell = plainCell(row.via.array.ptr[j]);
            line += (j ? (format_ == OutputFormat::Csv ? "," : "\t") : "") +
                    (format_ == OutputFormat::Csv ? csvField(cell) : tsvField(cell));
        }
    }
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size();
}

std::string FormatSink::tableLine(const std::vector<std::string> &cells) const {
    std::string s = "|";
    // The widths decide how many columns are drawn: missing cells are left blank and surplus ones
    // dropped.
    for (size_t j = 0; j < widths_.size(); j++) {
        const std::string &c = j < cells.size() ? cells[j] : std::string();
        size_t w = displayWidth(c);
        // Rows after the first batch may be wider than their column. The test keeps the unsigned
        // subtraction from wrapping round, and such a cell just pushes its border to the right. In
        // a column of width 5, Ann is followed by two fill spaces.
        s += ' ' + c + std::string(widths_[j] > w ? widths_[j] - w : 0, ' ') + " |";
    }
    return s + '\n';
}

std::string FormatSink::tableRule() const {
    std::string rule = "+";
    // The two extra dashes match the space on each side of a cell: width 3 gives +-----+.
    for (size_t w : widths_) rule += std::string(w + 2, '-') + '+';
    return rule + '\n';
}

bool FormatSink::printHeld() {
    std::string text;
    // Runs for the first batch only. Later batches keep these widths, so the table stays aligned
    // with the header already shown.
    if (widths_.empty()) {
        // The columns get the widths of the rows held so far.
        widths_.resize(columns_.size());
        for (size_t j = 0; j < columns_.size(); j++) widths_[j] = displayWidth(columns_[j]);
        for (const auto &r : cells_)
            for (size_t j = 0; j < widths_.size() && j < r.size(); j++) widths_[j] = std::max(widths_[j], displayWidth(r[j]));
        text = tableRule() + tableLine(columns_) + tableRule();
    }
    for (const auto &r : cells_) text += tableLine(r);
    // The rows are dropped whether or not the write succeeds; they are not offered again.
    cells_.clear();
    return std::fwrite(text.data(), 1, text.size(), out_) == text.size();
}

bool FormatSink::summary(const msgpack::object &m, size_t rows) {
    bool ok = true;
    if (format_ == OutputFormat::Table) {
        // printHeld() is called even with no rows held, because an empty result still shows its
        // header. That header ends in a rule of its own, so the closing rule is printed only when
        // there were rows.
        if (!columns_.empty()) ok = printHeld() && (tableRows_ == 0 || std::fputs(tableRule().c_str(), out_) >= 0);
        v2PrintSummary(m, rows, !columns_.empty(), out_);
    } else if (const msgpack::object *info = v2Field(m, "info"); info && info->type == msgpack::type::STR) {
        // This text is the result itself, so it goes to out_; a profile is looked for only when
        // there is none.
        ok = std::fwrite(info->via.str.ptr, 1, info->via.str.size, out_) == info->via.str.size;
    } else if (const msgpack::object *p = v2Field(m, "profile"); p && p->type == msgpack::type::STR) {
        // The rows stay data alone: PROFILE's figures go beside them.
        ok = std::fwrite(p->via.str.ptr, 1, p->via.str.size, err_) == p->via.str.size && std::fflush(err_) == 0;
    }
    // The flush comes first so that it happens even after an earlier failure; it also brings out
    // write errors that buffering had hidden.
    return std::fflush(out_) == 0 && ok;
}

bool FormatSink::error(const msgpack::object &m, const std::string &query) {
    // Table rows still held are discarded, not shown. Rows already written are flushed next, so
    // that they come before the message when both streams reach the same terminal.
    cells_.clear();
    std::fflush(out_);
    v2PrintError(m, query, err_);
    return std::fflush(err_) == 0;
}

bool FormatSink::interrupted(size_t rows) {
    // The count in the message comes from the caller and may include table rows that were held and
    // are dropped here unseen.
    cells_.clear();
    std::fprintf(err_, "interrupted: the rest of the result was discarded (%zu rows arrived)\n", rows);
    return std::fflush(err_) == 0;
}

bool FormatSink::cancelled() {
    cells_.clear();
    std::fputs("query cancelled\n", err_);
    return std::fflush(err_) == 0;
}

void FormatSink::protocolError(const std::string &why) { std::fprintf(err_, "protocol error, %s\n", why.c_str()); }

}  // namespace korvecli
