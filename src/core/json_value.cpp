/*
 * Holds JSON values as trees, reads them from UTF-8 text and writes them back as ASCII text.
 * Parsing runs RapidJSON's event reader over a handler that keeps the open containers on a stack
 * and attaches each finished value to its parent. Writing walks the tree recursively, escaping
 * strings and printing reals as Python's repr does. Objects are ordered member lists with unique
 * keys, and both the parser and the initializer list rely on the same replace-or-append step for
 * that. Read access to a value of another type yields a shared empty default, while mutable access
 * converts the value in place.
 */
#include "core/json_value.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>

JsonObject::JsonObject(std::initializer_list<JsonMember> members)
{
    // Going through set() keeps keys unique: {a:1, b:2, a:3} becomes a:3, b:2. The elements of an
    // initializer list are const, so each value is copied here.
    for (const auto &m : members)
        set(m.first, m.second);
}

// A linear scan in member order, so the cost grows with the object's size. The pointer refers into
// the object itself; a later set() or remove() may invalidate it.
const JsonValue *JsonObject::find(const QString &key) const
{
    for (const auto &m : members_)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

JsonValue *JsonObject::find(const QString &key)
{
    for (auto &m : members_)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

// A missing key and a key holding null look the same here; use find() to tell them apart. The
// static null outlives any caller, so the returned reference is valid in both cases.
const JsonValue &JsonObject::value(const QString &key) const
{
    static const JsonValue null_value;
    const JsonValue *v = find(key);
    return v ? *v : null_value;
}

// Replacing in place keeps the member's original position; only a new key goes to the end.
void JsonObject::set(const QString &key, JsonValue v)
{
    if (JsonValue *existing = find(key))
        *existing = std::move(v);
    else
        members_.emplace_back(key, std::move(v));
}

bool JsonObject::remove(const QString &key)
{
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

QStringList JsonObject::keys() const
{
    QStringList out;
    out.reserve(qsizetype(members_.size()));
    for (const auto &m : members_)
        out << m.first;
    return out;
}

// Members are compared in sequence, so two objects with the same pairs in a different order are
// unequal.
bool JsonObject::operator==(const JsonObject &other) const { return members_ == other.members_; }

// A real is cut toward zero, 2.9 to 2 and -2.9 to -2. Text is not parsed: the string "12" gives 0,
// as do null and containers.
std::int64_t JsonValue::to_int() const
{
    if (is_int())
        return std::get<std::int64_t>(data_);
    if (is_double())
        return std::int64_t(std::get<double>(data_));
    if (is_bool())
        return std::get<bool>(data_) ? 1 : 0;
    return 0;
}

double JsonValue::to_double() const
{
    if (is_double())
        return std::get<double>(data_);
    if (is_int())
        return double(std::get<std::int64_t>(data_));
    if (is_bool())
        return std::get<bool>(data_) ? 1.0 : 0.0;
    return 0.0;
}

const JsonArray &JsonValue::as_array() const
{
    static const JsonArray empty;
    return is_array() ? std::get<JsonArray>(data_) : empty;
}

// Unlike the const overload, this one changes the value: anything that is not an array is
// discarded and replaced by an empty one. Check is_array() first where the old content matters.
JsonArray &JsonValue::as_array()
{
    if (!is_array())
        data_ = JsonArray{};
    return std::get<JsonArray>(data_);
}

const JsonObject &JsonValue::as_object() const
{
    static const JsonObject empty;
    return is_object() ? std::get<JsonObject>(data_) : empty;
}

// Converts in the same way as the mutable as_array(): a value of another type is lost and an empty
// object takes its place.
JsonObject &JsonValue::as_object()
{
    if (!is_object())
        data_ = JsonObject{};
    return std::get<JsonObject>(data_);
}

// The stored type counts as well as the content, so the integer 1 and the real 1.0 are unequal.
bool JsonValue::operator==(const JsonValue &other) const
{
    // NaN compares unequal to itself in JSON data as in Python.
    return data_ == other.data_;
}

namespace {

// SAX handler building JsonValue trees; keeps member order and lets a repeated
// key replace the earlier value at its first place, like Python's dict.
class Builder final : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    // Tells json_parse that the handler itself stopped the reader, since RapidJSON's own code
    // would only report a termination.
    bool too_deep = false;

    // The containers still open, outermost first; the last one receives the next value.
    std::vector<JsonValue> stack;
    // Keys still waiting for their value, at most one for each open object. In {"a":{"b":1}} it
    // holds a, then a and b; storing 1 removes b, and closing the inner object removes a.
    std::vector<QString> keys;
    // Stays empty until the outermost value is complete, which for a container is at its closing
    // bracket.
    std::optional<JsonValue> root;

    // Every finished value passes through here, scalar or closed container. With nothing open it
    // is the root; otherwise it joins the innermost container, under the latest pending key if
    // that is an object.
    bool add(JsonValue v)
    {
        if (stack.empty()) {
            root = std::move(v);
            return true;
        }
        JsonValue &top = stack.back();
        if (top.is_array()) {
            top.as_array().push_back(std::move(v));
        } else {
            top.as_object().set(keys.back(), std::move(v));
            keys.pop_back();
        }
        return true;
    }
    bool Null() { return add(JsonValue()); }
    bool Bool(bool b) { return add(JsonValue(b)); }
    bool Int(int i) { return add(JsonValue(std::int64_t(i))); }
    bool Uint(unsigned u) { return add(JsonValue(std::int64_t(u))); }
    bool Int64(int64_t i) { return add(JsonValue(std::int64_t(i))); }
    bool Uint64(uint64_t u)
    {
        // Integers are stored signed, so 9223372036854775808, one above INT64_MAX, becomes a real
        // and may lose low digits at such sizes.
        if (u > uint64_t(INT64_MAX))
            return add(JsonValue(double(u)));
        return add(JsonValue(std::int64_t(u)));
    }
    bool Double(double d) { return add(JsonValue(d)); }
    bool String(const char *s, rapidjson::SizeType len, bool)
    {
        return add(JsonValue(QString::fromUtf8(s, qsizetype(len))));
    }
    bool open_container()
    {
        // Values nest no deeper than this, so that copying, writing and
        // destroying them never exhausts the stack.
        if (stack.size() >= JSON_MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool StartObject()
    {
        if (!open_container())
            return false;
        stack.emplace_back(JsonObject{});
        return true;
    }
    bool Key(const char *s, rapidjson::SizeType len, bool)
    {
        keys.push_back(QString::fromUtf8(s, qsizetype(len)));
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        // The container must leave the stack before add() runs, so that its parent is on top;
        // otherwise it would be added to itself.
        JsonValue v = std::move(stack.back());
        stack.pop_back();
        return add(std::move(v));
    }
    bool StartArray()
    {
        if (!open_container())
            return false;
        stack.emplace_back(JsonArray{});
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        JsonValue v = std::move(stack.back());
        stack.pop_back();
        return add(std::move(v));
    }
};

void append_string(QByteArray &out, const QString &s)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    // Runs of printable ASCII are copied in one go; only escapes are built piecewise.
    char run[256];
    int used = 0;
    auto flush = [&] {
        if (used) {
            out.append(run, used);
            used = 0;
        }
    };
    for (QChar qc : s) {
        const char16_t c = qc.unicode();
        if (c >= 0x20 && c <= 0x7e && c != '"' && c != '\\') {
            run[used++] = char(c);
            // Emptying the buffer as soon as it is full keeps the next write inside its 256 bytes.
            if (used == int(sizeof run))
                flush();
            continue;
        }
        // The pending plain text has to go out before the escape, or the characters would change
        // order.
        flush();
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
            // Every UTF-16 unit outside printable ASCII becomes \uXXXX, so
            // characters above U+FFFF come out as their surrogate pair.
            const char buf[6] = {'\\', 'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf],
                                 hex[(c >> 4) & 0xf], hex[c & 0xf]};
            out.append(buf, 6);
        }
        }
    }
    flush();
    out.append('"');
}

// Starts a line for the given nesting level: indent 2 at depth 3 gives six spaces.
void newline(QByteArray &out, int indent, int depth)
{
    out.append('\n');
    out.append(qsizetype(indent) * depth, ' ');
}

// Recurses once per nesting level. A negative indent writes everything on one line without spaces;
// 0 still breaks lines but does not indent them. Empty containers stay on one line as [] or {} in
// either form.
void dump(QByteArray &out, const JsonValue &v, int indent, int depth)
{
    switch (v.type()) {
    case JsonValue::Type::Null: out.append("null"); break;
    case JsonValue::Type::Bool: out.append(v.to_bool() ? "true" : "false"); break;
    case JsonValue::Type::Int: out.append(QByteArray::number(qlonglong(v.to_int()))); break;
    case JsonValue::Type::Double: out.append(python_float_repr(v.to_double())); break;
    case JsonValue::Type::String: append_string(out, v.to_string()); break;
    case JsonValue::Type::Array: {
        const JsonArray &a = v.as_array();
        if (a.empty()) {
            out.append("[]");
            break;
        }
        out.append('[');
        bool first = true;
        for (const JsonValue &e : a) {
            if (!first)
                out.append(',');
            first = false;
            if (indent >= 0)
                newline(out, indent, depth + 1);
            dump(out, e, indent, depth + 1);
        }
        // The closing bracket lines up with the line that opened the container, hence depth and
        // not depth + 1.
        if (indent >= 0)
            newline(out, indent, depth);
        out.append(']');
        break;
    }
    case JsonValue::Type::Object: {
        const JsonObject &o = v.as_object();
        if (o.empty()) {
            out.append("{}");
            break;
        }
        out.append('{');
        bool first = true;
        for (const auto &[key, val] : o) {
            if (!first)
                out.append(',');
            first = false;
            if (indent >= 0)
                newline(out, indent, depth + 1);
            append_string(out, key);
            out.append(indent >= 0 ? ": " : ":");
            dump(out, val, indent, depth + 1);
        }
        if (indent >= 0)
            newline(out, indent, depth);
        out.append('}');
        break;
    }
    }
}

} // namespace

// Returns nothing on failure and fills error if given; on success error is left untouched. Empty
// input and further content after the first value are both failures.
std::optional<JsonValue> json_parse(const QByteArray &text, QString *error)
{
    Builder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(text.constData(), size_t(text.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    // NaN and Infinity are accepted because json_dump writes them. Full precision lets written
    // reals read back exactly, invalid UTF-8 is refused, and the iterative mode keeps the parser
    // itself from recursing on nested input.
    constexpr unsigned flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag
                               | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    rapidjson::ParseResult result = reader.Parse<flags>(is, builder);
    if (!result || !builder.root) {
        if (error && builder.too_deep) {
            *error = QStringLiteral("Values nested deeper than %1 levels (at offset %2)")
                         .arg(JSON_MAX_DEPTH)
                         .arg(result.Offset());
        } else if (error) {
            *error = QStringLiteral("%1 (at offset %2)")
                         .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                         .arg(result.Offset());
        }
        return std::nullopt;
    }
    return std::move(builder.root);
}

QByteArray json_dump(const JsonValue &value, int indent)
{
    QByteArray out;
    dump(out, value, indent, 0);
    return out;
}

// Takes the shortest digits that read back to the same double and places the decimal point itself.
// For -123.45 the scientific form is -1.2345e+02, giving digits 12345 and decpt 3, hence -123.45.
// Zero gives 0.0, and negative zero keeps its sign.
QByteArray python_float_repr(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp10 = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string out;
    const int decpt = exp10 + 1; // position of the decimal point in digits
    // Plain notation covers 0.0001 (decpt -3) up to values below 1e16 (decpt 16); 0.00001 has
    // decpt -4 and becomes 1e-05, and 1e16 becomes 1e+16.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out = "0." + std::string(size_t(-decpt), '0') + digits;
        } else if (size_t(decpt) >= digits.size()) {
            // 100 has the single digit 1 and decpt 3, so two zeros are added. The trailing .0
            // makes it parse again as a real, not an integer.
            out = digits + std::string(size_t(decpt) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(decpt)) + "." + digits.substr(size_t(decpt));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QByteArray::fromStdString(out);
}
