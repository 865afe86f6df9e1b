#pragma once
// An ordered JSON value: objects keep their members in the order they were read
// or inserted, and the writer reproduces Python's json.dumps text byte for byte.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class JsonValue;

// An integer beyond 64 bits, kept as its decimal text ("-" and digits), so that
// it is written back exactly as read, as Python keeps such numbers.
struct JsonBigInt {
    QByteArray digits;
    bool operator==(const JsonBigInt &) const = default;
};

using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<QString, JsonValue>;

// A JSON object whose members keep their order; setting an existing key
// replaces its value in place, as a Python dict does. Large objects keep an
// index of their keys, so that building one member by member stays linear.
class JsonObject final {
public:
    JsonObject() = default;
    JsonObject(std::initializer_list<JsonMember> members);

    bool contains(const QString &key) const { return find(key) != nullptr; }
    const JsonValue *find(const QString &key) const;
    JsonValue *find(const QString &key);
    // The value under key, or null when absent.
    const JsonValue &value(const QString &key) const;
    void set(const QString &key, JsonValue v);
    bool remove(const QString &key);
    QStringList keys() const;

    // Defined below JsonValue: a member's pair needs the complete type.
    using const_iterator = std::vector<JsonMember>::const_iterator;
    using iterator = std::vector<JsonMember>::iterator;
    bool empty() const;
    std::size_t size() const;
    const_iterator begin() const;
    const_iterator end() const;
    // Values may be changed through these; keys must not.
    iterator begin();
    iterator end();
    const std::vector<JsonMember> &members() const { return members_; }

    bool operator==(const JsonObject &other) const;

private:
    // Objects smaller than this are searched member by member.
    static constexpr std::size_t INDEX_FROM = 16;
    void rebuild_index();

    std::vector<JsonMember> members_;
    QHash<QString, std::size_t> index_; // key -> position; empty below INDEX_FROM members
};

class JsonValue final {
public:
    enum class Type { Null, Bool, Int, Double, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : data_(b) {}
    JsonValue(int i) : data_(std::int64_t(i)) {}
    JsonValue(std::int64_t i) : data_(i) {}
    JsonValue(double d) : data_(d) {}
    JsonValue(const char *s) : data_(QString::fromUtf8(s)) {}
    // Any other pointer would silently become a bool.
    template <typename T> JsonValue(T *) = delete;
    JsonValue(const QString &s) : data_(s) {}
    JsonValue(JsonArray a) : data_(std::move(a)) {}
    JsonValue(JsonObject o) : data_(std::move(o)) {}
    // Digits that fit 64 bits are kept as an ordinary integer.
    explicit JsonValue(JsonBigInt b);

    // A big integer is of type Int like any other integer.
    Type type() const { return is_big_int() ? Type::Int : Type(data_.index()); }
    bool is_big_int() const { return std::holds_alternative<JsonBigInt>(data_); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_double() const { return type() == Type::Double; }
    bool is_number() const { return is_int() || is_double(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool to_bool() const { return is_bool() && std::get<bool>(data_); }
    // A big integer gives the nearest 64-bit value (never 0).
    std::int64_t to_int() const;
    double to_double() const;
    // An integer's decimal text, big ones included; empty for other types.
    QByteArray int_text() const;
    QString to_string() const { return is_string() ? std::get<QString>(data_) : QString(); }

    // The array or object held; an empty one for any other type.
    const JsonArray &as_array() const;
    const JsonObject &as_object() const;
    // The array or object held, to change in place; null for any other type:
    // a value is never turned into another type behind its holder's back.
    JsonArray *array_if() { return std::get_if<JsonArray>(&data_); }
    JsonObject *object_if() { return std::get_if<JsonObject>(&data_); }

    bool operator==(const JsonValue &other) const;

private:
    // The order of the first seven alternatives is that of Type.
    std::variant<std::monostate, bool, std::int64_t, double, QString, JsonArray, JsonObject, JsonBigInt> data_;
};

inline bool JsonObject::empty() const { return members_.empty(); }
inline std::size_t JsonObject::size() const { return members_.size(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }

// Deepest nesting of arrays and objects that json_parse accepts (Python's
// json module gives up at about the same depth).
inline constexpr std::size_t JSON_MAX_DEPTH = 900;

// A limit of the reader that refused a text Python's json module would read.
enum class JsonLimit {
    None,
    TooDeep,      // nesting deeper than JSON_MAX_DEPTH
    NumberTooBig, // a number beyond the double range (an integer of more than about 308 digits)
};

// Reads JSON text (UTF-8) as Python's json module does: NaN, Infinity and
// -Infinity are numbers, integers of any size keep their digits, and escapes
// of lone surrogates ("\udc00") give lone UTF-16 units that write back as the
// same escapes. Returns nothing and fills error on invalid text; limit tells
// whether the text was refused only for one of the reader's limits.
std::optional<JsonValue> json_parse(const QByteArray &text, QString *error = nullptr, JsonLimit *limit = nullptr);

// What json_scan_top_level_text found in a document.
struct JsonTopLevelScan {
    bool is_object = false;
    std::optional<QString> text; // the member's value when it is text (the last one of a repeated key)
};

// Checks text exactly as json_parse reads it, limits included, without
// building the tree, and looks only at the top-level object's member key:
// for a reader that needs one member of many large files. Nothing when
// json_parse would refuse the text.
std::optional<JsonTopLevelScan> json_scan_top_level_text(const QByteArray &text, QLatin1StringView key);

// How deeply value nests arrays and objects: 0 for a scalar, 1 for [] or {},
// 2 for [[]], and so on. A document reads back only while this is at most
// JSON_MAX_DEPTH, counting the containers it sits in.
std::size_t json_nesting_depth(const JsonValue &value);

// Writes value as Python's json.dumps(value, ensure_ascii=True) would:
// indent < 0 gives the compact form (separators ',' and ':'), otherwise each
// member on its own line indented by that many spaces (separators ',' and ': ').
// size_hint, when known (the size of the file the text replaces), is room
// taken up front, so that a large text is not grown by copying it again and
// again.
QByteArray json_dump(const JsonValue &value, int indent = -1, qsizetype size_hint = 0);

// Python's repr of a float, as json.dumps writes it (NaN, Infinity included).
QByteArray python_float_repr(double d);
