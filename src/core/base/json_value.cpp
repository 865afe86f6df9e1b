/*
 * Holds JSON data in memory and converts it to and from text, following Python's json in integers
 * of any size, repeated keys and lone surrogates. Reading goes through read_json, which checks the
 * UTF-8, rewrites lone high surrogate escapes and drives RapidJSON with one of two handlers:
 * Builder makes a whole JsonValue tree, MemberScanner keeps one top-level text. Writing walks a
 * tree recursively through dump into one byte array. The UTF-8 check has to come first, since
 * decode_text takes a surrogate sequence in the parser's output as the product of an escape.
 */
#include "core/base/json_value.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <cmath>
#include <cstdint>
#include <cstring>

JsonObject::JsonObject(std::initializer_list<JsonMember> members)
{
    // Going through set lets a key listed twice keep its first place and take its last value.
    for (const auto &m : members)
        set(m.first, m.second);
}

// Returns a pointer into members_, or null for an absent key. It may dangle after a later set or
// remove, which can move the members.
const JsonValue *JsonObject::find(const QString &key) const
{
    // index_ stays empty below INDEX_FROM members, where a plain scan answers instead. It holds
    // positions, not pointers, so a regrowth of members_ does not upset it.
    if (!index_.isEmpty()) {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &members_[*it].second;
    }
    for (const auto &m : members_)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

JsonValue *JsonObject::find(const QString &key)
{
    return const_cast<JsonValue *>(std::as_const(*this).find(key));
}

const JsonValue &JsonObject::value(const QString &key) const
{
    // One shared null serves every absent key, so a missing member and a null one look alike here;
    // find tells them apart.
    static const JsonValue null_value;
    const JsonValue *v = find(key);
    return v ? *v : null_value;
}

void JsonObject::set(const QString &key, JsonValue v)
{
    // A known key keeps its place and changes only its value, so neither the member order nor
    // index_ needs touching.
    if (JsonValue *existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    // Most objects hold a few members: room for four saves the first regrowths.
    if (members_.capacity() == 0)
        members_.reserve(4);
    members_.emplace_back(key, std::move(v));
    // An existing index grows with each new member. Before that, the append that reaches
    // INDEX_FROM members indexes them all at once.
    if (!index_.isEmpty())
        index_.insert(key, members_.size() - 1);
    else if (members_.size() >= INDEX_FROM)
        rebuild_index();
}

bool JsonObject::remove(const QString &key)
{
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            // Erasing moves the later members down by one, which makes their stored positions
            // stale. The rebuild also drops the index when fewer than INDEX_FROM members remain.
            rebuild_index();
            return true;
        }
    }
    return false;
}

void JsonObject::rebuild_index()
{
    index_.clear();
    if (members_.size() < INDEX_FROM)
        return;
    index_.reserve(qsizetype(members_.size()));
    for (std::size_t i = 0; i < members_.size(); ++i)
        index_.insert(members_[i].first, i);
}

QStringList JsonObject::keys() const
{
    QStringList out;
    out.reserve(qsizetype(members_.size()));
    for (const auto &m : members_)
        out << m.first;
    return out;
}

// Members are compared in sequence, so the same members in another order make unequal objects.
bool JsonObject::operator==(const JsonObject &other) const { return members_ == other.members_; }

JsonValue::JsonValue(JsonBigInt b)
{
    std::int64_t small = 0;
    const char *begin = b.digits.constData();
    const char *end = begin + b.digits.size();
    // Digits that fit 64 bits become a plain integer, so one number has one form and compares
    // equal however it was made. The end pointer is checked too, because from_chars succeeds even
    // when it stops before the end of the text.
    const auto result = std::from_chars(begin, end, small);
    if (result.ec == std::errc() && result.ptr == end)
        data_ = small;
    else
        data_ = std::move(b);
}

std::int64_t JsonValue::to_int() const
{
    // Saturates by sign, as the constructor leaves no digits here that fit 64 bits: a 1 with
    // thirty zeros gives the int64 maximum.
    if (const auto *big = std::get_if<JsonBigInt>(&data_))
        return big->digits.startsWith('-') ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max();
    if (std::holds_alternative<std::int64_t>(data_))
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
    if (const auto *big = std::get_if<JsonBigInt>(&data_)) {
        // Nearest double, as Python's float(); beyond the range an infinity.
        double d = 0.0;
        const auto result = std::from_chars(big->digits.constData(), big->digits.constData() + big->digits.size(), d);
        // An integer cannot be too small for a double, so out of range means too large here.
        if (result.ec == std::errc::result_out_of_range)
            return big->digits.startsWith('-') ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity();
        return d;
    }
    if (std::holds_alternative<std::int64_t>(data_))
        return double(std::get<std::int64_t>(data_));
    if (is_bool())
        return std::get<bool>(data_) ? 1.0 : 0.0;
    return 0.0;
}

// The decimal text of an integer in either form; empty for other types, doubles and booleans
// included.
QByteArray JsonValue::int_text() const
{
    if (const auto *big = std::get_if<JsonBigInt>(&data_))
        return big->digits;
    if (std::holds_alternative<std::int64_t>(data_))
        return QByteArray::number(qlonglong(std::get<std::int64_t>(data_)));
    return QByteArray();
}

const JsonArray &JsonValue::as_array() const
{
    // Other types give a reference to this shared empty array, so a caller can loop over the
    // result without testing the type.
    static const JsonArray empty;
    return is_array() ? std::get<JsonArray>(data_) : empty;
}

const JsonObject &JsonValue::as_object() const
{
    static const JsonObject empty;
    return is_object() ? std::get<JsonObject>(data_) : empty;
}

// Values of different alternatives are unequal, so the integer 1 does not equal the double 1.0.
bool JsonValue::operator==(const JsonValue &other) const
{
    // NaN compares unequal to itself in JSON data as in Python.
    return data_ == other.data_;
}

namespace {

// ---- Reading ----
//
// RapidJSON reads the structure. Three things Python's json reads are bent
// into a form it accepts and turned back here: numbers come as their text
// (so integers keep every digit), and escapes of lone surrogates, which
// RapidJSON either refuses (a high one) or writes as a 3-byte sequence that is
// not UTF-8 (a low one), both arrive as such 3-byte sequences ("generalised
// UTF-8"), which only escapes can produce, as the raw text is checked to be
// strict UTF-8 first.

constexpr unsigned PARSE_FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag
                                 | rapidjson::kParseIterativeFlag;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_strict_utf8(const char *text, std::size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: automation files are mostly ASCII.
        while (size - i >= 8) {
            std::uint64_t word;
            // memcpy reads at any alignment, and the mask tests the top bit of all eight bytes at
            // once, whatever the byte order.
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t cp;
        // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // thus refused as overlong.
        char32_t least;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, least = 0x10000;
        } else {
            // Bytes 0x80 to 0xBF only continue a character, and none starts with 0xF8 or above.
            return false;
        }
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refusing raw surrogates such as ED A0 80 is what lets decode_text read that form as a
        // lone surrogate from an escape.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at text[at], or -1.
int escape_unit(const QByteArray &text, qsizetype at)
{
    // This also answers for a position past the end, which the caller passes when an escape closes
    // the text.
    if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (int k = 2; k < 6; ++k) {
        const int h = hex_value(text[at + k]);
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// The text with every escape of a lone high surrogate replaced by that
// surrogate's 3-byte sequence; nothing when there is none.
std::optional<QByteArray> encode_lone_high_surrogates(const QByteArray &text)
{
    std::optional<QByteArray> out;
    qsizetype copied = 0;
    // Steps from backslash to backslash. In an escaped backslash followed by ud800, both
    // backslashes are skipped together, so the plain letters after them are not taken for an
    // escape.
    qsizetype i = text.indexOf('\\');
    while (i >= 0 && i + 1 < text.size()) {
        const int unit = escape_unit(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = escape_unit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i = text.indexOf('\\', i + 12);
                continue;
            }
            if (!out) {
                out.emplace();
                // Each replacement puts 3 bytes in place of 6, so the result never outgrows this
                // reservation.
                out->reserve(text.size());
            }
            out->append(text.constData() + copied, i - copied);
            // Builds the 3-byte form by hand: D800 gives ED A0 80.
            out->append(char(0xE0 | (unit >> 12)));
            out->append(char(0x80 | ((unit >> 6) & 0x3F)));
            out->append(char(0x80 | (unit & 0x3F)));
            // Everything before copied is already in out. The search resumes right after this
            // escape, so a second high surrogate there is judged on its own.
            copied = i + 6;
            i = text.indexOf('\\', copied);
            continue;
        }
        // Any other escape is two characters long as far as backslashes go.
        i = text.indexOf('\\', i + 2);
    }
    if (out)
        out->append(text.constData() + copied, text.size() - copied);
    return out;
}

// Text of the parser's output: UTF-8 whose 3-byte surrogate sequences stand
// for lone surrogates (see above).
QString decode_text(const char *s, std::size_t size)
{
    // Surrogate sequences start with 0xED, so text without that byte takes Qt's faster decoder.
    // Ordinary characters from U+D000 to U+D7FF share the lead byte and decode correctly below as
    // well.
    if (!std::memchr(s, 0xED, size))
        return QString::fromUtf8(s, qsizetype(size));
    QString out;
    out.reserve(qsizetype(size));
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    std::size_t i = 0;
    while (i < size) {
        const unsigned c = u[i];
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (size - i < length)
            break;
        char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (u[i + k] & 0x3F);
        // Only code points above U+FFFF need two UTF-16 units; a lone surrogate goes in as the
        // single unit it is, which fromUtf8 would not keep.
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += length;
    }
    return out;
}

// A number as Python's json reads it: an integer of any size, else a float
// (out of range giving an infinity or zero, as Python's float() does).
JsonValue number_value(const char *s, std::size_t size)
{
    const std::string_view text(s, size);
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    // Without a point or exponent the number is an integer, so 1 and 1.0 keep different types.
    if (text.find_first_of(".eE") == std::string_view::npos) {
        // Most integers fit 64 bits: those need no text kept.
        std::int64_t small = 0;
        const auto result = std::from_chars(s, s + size, small);
        if (result.ec == std::errc() && result.ptr == s + size)
            return JsonValue(small);
        // Keeps the digits themselves: 9223372036854775808, one above the int64 maximum, ends up
        // here.
        return JsonValue(JsonBigInt{QByteArray(s, qsizetype(size))});
    }
    double d = 0.0;
    const auto result = std::from_chars(s, s + size, d);
    if (result.ec == std::errc::result_out_of_range) {
        long double wide = 0.0L;
        const auto wide_result = std::from_chars(s, s + size, wide);
        d = wide_result.ec == std::errc() ? double(wide) : (text.front() == '-' ? -0.0 : 0.0);
    }
    return d;
}

// SAX handler building JsonValue trees; keeps member order and lets a repeated
// key replace the earlier value at its first place, like Python's dict.
class Builder final : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    // Tells json_parse that the handler stopped the parse, which RapidJSON reports only as a
    // general termination.
    bool too_deep = false;

    // The containers still open, outermost first. For {"a":[1]} the object and then the array are
    // pushed; 1 goes into the array, the closed array into the object under "a", and the closed
    // object into root.
    std::vector<JsonValue> stack;
    // Keys still waiting for their value, at most one for each open object, innermost last.
    std::vector<QString> keys;
    std::optional<JsonValue> root;

    bool add(JsonValue v)
    {
        if (stack.empty()) {
            root = std::move(v);
            return true;
        }
        JsonValue &top = stack.back();
        if (JsonArray *array = top.array_if()) {
            array->push_back(std::move(v));
        } else {
            // set reads the key by reference from keys, so it can be popped only afterwards.
            top.object_if()->set(keys.back(), std::move(v));
            keys.pop_back();
        }
        return true;
    }
    bool Null() { return add(JsonValue()); }
    bool Bool(bool b) { return add(JsonValue(b)); }
    bool RawNumber(const char *s, rapidjson::SizeType len, bool) { return add(number_value(s, len)); }
    bool String(const char *s, rapidjson::SizeType len, bool) { return add(JsonValue(decode_text(s, len))); }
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
        keys.push_back(key_text(s, len));
        return true;
    }

    bool EndObject(rapidjson::SizeType)
    {
        // The finished container has to leave the stack before add runs, or add would put it into
        // itself rather than its parent.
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

private:
    // The few keys a document repeats in every object ("id", "name", ...)
    // share one string each instead of one allocation per member.
    static constexpr std::size_t KEY_CACHE_SIZE = 32;
    // Longer keys bypass the cache, which keeps the comparisons in key_text short.
    static constexpr std::size_t KEY_CACHE_LENGTH = 32;
    std::vector<std::pair<std::string, QString>> key_cache;

    QString key_text(const char *s, std::size_t len)
    {
        if (len > KEY_CACHE_LENGTH)
            return decode_text(s, len);
        const std::string_view bytes(s, len);
        // Compares the undecoded bytes, so a hit costs no decoding and returns a QString sharing
        // its data with the cached one.
        for (const auto &[cached_bytes, text] : key_cache)
            if (cached_bytes == bytes)
                return text;
        QString text = decode_text(s, len);
        // The first 32 distinct short keys stay for the whole parse; later ones are decoded each
        // time.
        if (key_cache.size() < KEY_CACHE_SIZE)
            key_cache.emplace_back(std::string(bytes), text);
        return text;
    }
};

// Keeps only the top-level object's text member of one name, checking the
// whole document as the Builder reads it.
class MemberScanner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberScanner> {
public:
    explicit MemberScanner(QLatin1StringView key) : key_(key.data(), std::size_t(key.size())) {}

    bool top_is_object = false;
    bool too_deep = false;
    std::optional<QString> text; // the last top-level member of the name, when it is text

    // BaseReaderHandler sends nulls and booleans here; they settle the wanted member as not text.
    bool Default()
    {
        settle(nullptr, 0);
        return true;
    }
    // Needed because the base class passes raw numbers on to String, which would let a number
    // count as text.
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return Default(); }
    bool String(const char *s, rapidjson::SizeType len, bool)
    {
        settle(s, len);
        return true;
    }
    bool StartObject()
    {
        if (!open_container())
            return false;
        // open_container has already raised the depth, so 1 means that this object is the document
        // itself.
        if (depth_ == 1)
            top_is_object = true;
        return true;
    }
    bool Key(const char *s, rapidjson::SizeType len, bool)
    {
        // At depth 1 a key can only belong to a top-level object, as objects inside a top-level
        // array sit at depth 2. The same name deeper down is ignored.
        next_is_key_ = depth_ == 1 && std::string_view(s, len) == key_;
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --depth_;
        return true;
    }
    bool StartArray() { return open_container(); }
    bool EndArray(rapidjson::SizeType)
    {
        --depth_;
        return true;
    }

private:
    // A view of the caller's characters, which have to outlive the scanner.
    std::string_view key_;
    std::size_t depth_ = 0;
    // Set between the wanted key and its value; the first event of that value clears it through
    // settle.
    bool next_is_key_ = false;

    bool open_container()
    {
        if (depth_ >= JSON_MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        // Settling before the contents arrive keeps them out: for the wanted key "name",
        // {"name":["x"]} yields no text rather than "x".
        settle(nullptr, 0);
        ++depth_;
        return true;
    }
    // A repeated key counts with its last value, as in the parsed object.
    void settle(const char *s, rapidjson::SizeType len)
    {
        if (!next_is_key_)
            return;
        next_is_key_ = false;
        // A null s stands for a value that is not text and erases an earlier match, so
        // {"name":"a","name":5} ends with none.
        if (s)
            text = decode_text(s, len);
        else
            text.reset();
    }
};

// Runs RapidJSON over text with the bending described above.
template <typename Handler>
rapidjson::ParseResult read_json(const QByteArray &text, Handler &handler)
{
    if (!is_strict_utf8(text.constData(), std::size_t(text.size())))
        return rapidjson::ParseResult(rapidjson::kParseErrorStringInvalidEncoding, 0);
    // bent owns the rewritten bytes that input may refer to, so it has to live until Parse
    // returns.
    const std::optional<QByteArray> bent = encode_lone_high_surrogates(text);
    const QByteArray &input = bent ? *bent : text;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(input.constData(), size_t(input.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    // The iterative flag keeps nesting off the call stack during the parse. As no stop-when-done
    // flag is given, anything but whitespace after the value is an error.
    return reader.Parse<PARSE_FLAGS>(is, handler);
}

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
            // Emptied as soon as it is full, so the next character always has room.
            if (used == int(sizeof run))
                flush();
            continue;
        }
        // The pending run precedes this character and has to go out before its escape.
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

void newline(QByteArray &out, int indent, int depth)
{
    out.append('\n');
    // Widened before multiplying, so a deep level with a large indent does not overflow int.
    out.append(qsizetype(indent) * depth, ' ');
}

// Appends v to out, where depth counts the containers around it. A negative indent gives one line
// without spaces; 0 still breaks lines but adds no spaces. It recurses once per level, so the
// nesting of v bounds the stack it needs.
void dump(QByteArray &out, const JsonValue &v, int indent, int depth)
{
    switch (v.type()) {
    case JsonValue::Type::Null: out.append("null"); break;
    case JsonValue::Type::Bool: out.append(v.to_bool() ? "true" : "false"); break;
    case JsonValue::Type::Int: {
        // Has to come before to_int, which would saturate a big integer and lose its digits.
        if (v.is_big_int()) {
            out.append(v.int_text());
            break;
        }
        // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out
        // of room.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, v.to_int());
        out.append(digits, written.ptr - digits);
        break;
    }
    case JsonValue::Type::Double: out.append(python_float_repr(v.to_double())); break;
    case JsonValue::Type::String: append_string(out, v.to_string()); break;
    case JsonValue::Type::Array: {
        const JsonArray &a = v.as_array();
        // An empty array stays on one line even when indenting.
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
        // The closing bracket lines up with the line that opened it, one level less than the
        // elements.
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

// Returns the tree, or nothing with error filled. limit, when given, is written on success too, so
// a value from an earlier call does not linger.
std::optional<JsonValue> json_parse(const QByteArray &text, QString *error, JsonLimit *limit)
{
    Builder builder;
    const rapidjson::ParseResult result = read_json(text, builder);
    if (limit) {
        *limit = result                                              ? JsonLimit::None
                 : builder.too_deep                                  ? JsonLimit::TooDeep
                 : result.Code() == rapidjson::kParseErrorNumberTooBig ? JsonLimit::NumberTooBig
                                                                     : JsonLimit::None;
    }
    // Both are tested because root may be set although the parse failed: "1 2" stores 1 and then
    // fails on the 2.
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

// Reads the document to its end without building a tree. Nothing is returned for malformed or too
// deeply nested text; a result without text means that the member is absent or not a string.
std::optional<JsonTopLevelScan> json_scan_top_level_text(const QByteArray &text, QLatin1StringView key)
{
    MemberScanner scanner(key);
    if (read_json(text, scanner).IsError())
        return std::nullopt;
    return JsonTopLevelScan{scanner.top_is_object, std::move(scanner.text)};
}

// Counts containers on the longest path: 0 for a plain value, 1 for an empty array, 2 for
// {"a":[1]}.
std::size_t json_nesting_depth(const JsonValue &value)
{
    // Without recursion: values built in code may nest deeper than any parsed one.
    std::size_t deepest = 0;
    // Each entry pairs a value with the number of containers around it. The pointers lead into
    // value, which is not changed meanwhile.
    std::vector<std::pair<const JsonValue *, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied out, not referenced, because the pop and the pushes below would invalidate a
        // reference into pending.
        const auto [v, above] = pending.back();
        pending.pop_back();
        if (v->is_array()) {
            deepest = std::max(deepest, above + 1);
            for (const JsonValue &e : v->as_array())
                pending.emplace_back(&e, above + 1);
        } else if (v->is_object()) {
            deepest = std::max(deepest, above + 1);
            for (const auto &member : v->as_object())
                pending.emplace_back(&member.second, above + 1);
        }
    }
    return deepest;
}

QByteArray json_dump(const JsonValue &value, int indent, qsizetype size_hint)
{
    QByteArray out;
    // Leaves a sixteenth to spare, 1700 bytes for a hint of 1600, so a slightly longer text still
    // needs no regrowth.
    if (size_hint > 0)
        out.reserve(size_hint + size_hint / 16);
    dump(out, value, indent, 0);
    return out;
}

// Takes the shortest digits that read back as the same double and lays them out by Python's rules
// for plain and exponent form.
QByteArray python_float_repr(double d)
{
    // These words, unlike Python's own repr, are the ones number_value reads back.
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // The sign is taken from the text, not from d < 0, so negative zero keeps it and gives -0.0.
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
    // For 123.45 the digits are 12345 and exp10 is 2, so the point goes after the third digit.
    const int decpt = exp10 + 1; // position of the decimal point in digits
    // Plain form covers exponents from -4 to 15: 0.0001 has decpt -3 and stays plain, while
    // 0.00001 has -4 and becomes 1e-05. At the other end 1e+16 has 17 and keeps its exponent.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // Zeros fill the gap after the point: 0.0012 has decpt -2 and digits 12, giving "0."
            // with 00 and 12.
            out = "0." + std::string(size_t(-decpt), '0') + digits;
        } else if (size_t(decpt) >= digits.size()) {
            // The added .0 makes a whole number read back as a double, not an integer: 100.0 has
            // the single digit 1 and gets two zeros first.
            out = digits + std::string(size_t(decpt) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(decpt)) + "." + digits.substr(size_t(decpt));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        // At least two exponent digits and an explicit sign, as Python writes them: 1e-05,
        // 1.5e+300.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QByteArray::fromStdString(out);
}
