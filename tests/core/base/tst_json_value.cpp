// The JSON reader and writer against the text Python's json module writes.
#include "core/base/json_value.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cmath>
#include <limits>

// Checks the JSON reader and writer, largely against the text Python's json module writes: number
// forms, escapes, member order, depth limits and refused input. Tests pass text or values through
// json_parse and json_dump and compare the bytes or values that come out. Fixed tables hold
// expected results, while two tests start python3 and compare with its live output, skipping when
// it is not on PATH. kept_texts feeds both a fixed test and a live one, so a text added there is
// checked twice.
class TestJsonValue : public QObject {
    Q_OBJECT
private slots:
    void writes_like_python_data();
    void writes_like_python();
    void matches_python_itself();
    void float_repr_data();
    void float_repr();
    void reads_and_keeps_member_order();
    void reads_non_finite_numbers();
    void repeated_key_keeps_first_place();
    void rejects_invalid_text_data();
    void rejects_invalid_text();
    void accepts_characters_between_ascii_runs_data();
    void accepts_characters_between_ascii_runs();
    void accepts_deep_nesting_within_limit();
    void nesting_depth_data();
    void nesting_depth();
    void round_trips_strings_data();
    void round_trips_strings();
    void keeps_what_python_keeps_data();
    void keeps_what_python_keeps();
    void keeps_what_python_keeps_matches_python();
    void big_integers_as_numbers();
    void refuses_what_python_refuses_data();
    void refuses_what_python_refuses();
    void large_object_keeps_order_and_replaces_in_place();
};

namespace {
// The keys are not in alphabetical order, so a writer that sorted them would be noticed. The
// default JsonValue() is null.
JsonValue sample_document()
{
    JsonObject inner{{"b", JsonArray{1, 2.5, JsonValue()}}, {"a", JsonObject{}}};
    return JsonObject{{"z", true}, {"text", QStringLiteral("caf\u00e9 \"q\"\n")}, {"inner", inner},
                      {"empty", JsonArray{}}, {"nan", std::nan("")}, {"num", -3}};
}
} // namespace

void TestJsonValue::writes_like_python_data()
{
    QTest::addColumn<JsonValue>("value");
    QTest::addColumn<int>("indent");
    QTest::addColumn<QByteArray>("expected");

    // Indent -1 means the compact form, with no spaces after commas or colons.
    QTest::newRow("null") << JsonValue() << -1 << QByteArray("null");
    QTest::newRow("bools") << JsonValue(JsonArray{true, false}) << -1 << QByteArray("[true,false]");
    // This is -(2^53 + 1), which a double cannot hold; a detour through double would end in 992.
    QTest::newRow("int") << JsonValue(std::int64_t(-9007199254740993)) << -1 << QByteArray("-9007199254740993");
    QTest::newRow("float whole") << JsonValue(1.0) << -1 << QByteArray("1.0");
    // The sum is not the double nearest to 0.3, so all 17 digits are needed to read the same value
    // back.
    QTest::newRow("float sum") << JsonValue(0.1 + 0.2) << -1 << QByteArray("0.30000000000000004");
    QTest::newRow("tiny") << JsonValue(1e-05) << -1 << QByteArray("1e-05");
    QTest::newRow("huge") << JsonValue(1e100) << -1 << QByteArray("1e+100");
    QTest::newRow("nan inf") << JsonValue(JsonArray{std::nan(""), INFINITY, -INFINITY}) << -1
                             << QByteArray("[NaN,Infinity,-Infinity]");
    QTest::newRow("e acute") << JsonValue(QStringLiteral("\u00e9")) << -1 << QByteArray("\"\\u00e9\"");
    // U+1F600 lies beyond 16 bits and is written as a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
    // whose upper ten bits give d83d and lower ten de00.
    QTest::newRow("beyond bmp") << JsonValue(QString::fromUtf8("\xF0\x9F\x98\x80")) << -1
                                << QByteArray("\"\\ud83d\\ude00\"");
    // Delete (0x7f) is ASCII but still escaped, as Python leaves only space to tilde unescaped.
    // The NUL is appended separately, after the five counted characters.
    QTest::newRow("controls") << JsonValue(QString::fromLatin1("a\tb\x01\x7f", 5) + QChar(0)) << -1
                              << QByteArray("\"a\\tb\\u0001\\u007f\\u0000\"");
    QTest::newRow("compact object") << JsonValue(JsonObject{{"b", 1}, {"a", JsonArray{}}}) << -1
                                    << QByteArray("{\"b\":1,\"a\":[]}");
    // An empty container stays [] even with an indent; only one with members is broken over lines.
    QTest::newRow("indent 2") << JsonValue(JsonObject{{"nodes", JsonArray{}}, {"connections", JsonArray{}}}) << 2
                              << QByteArray("{\n  \"nodes\": [],\n  \"connections\": []\n}");
    QTest::newRow("indent 4 nested")
        << JsonValue(JsonObject{{"p", JsonArray{-12, 40}}, {"o", JsonObject{{"k", JsonValue()}}}}) << 4
        << QByteArray("{\n    \"p\": [\n        -12,\n        40\n    ],\n    \"o\": {\n        \"k\": null\n    }\n}");
}

void TestJsonValue::writes_like_python()
{
    QFETCH(JsonValue, value);
    QFETCH(int, indent);
    QFETCH(QByteArray, expected);
    QCOMPARE(json_dump(value, indent), expected);
}

void TestJsonValue::matches_python_itself()
{
    // Python reads our compact text and writes it back in each form; ours must match.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not on PATH");
    JsonValue doc = sample_document();
    JsonArray floats;
    // The values lie around the points where Python changes form, 1e-4 and 1e16, and at the ends
    // of the double range.
    for (double d : {0.1, 1.5e16, 1234567890123456.0, 123456789012345678.0, 1e-4, 1e-5, -0.0, 5e-324,
                     std::numeric_limits<double>::max(), 2.0 / 3.0, 100.0, 1e22})
        floats.push_back(d);
    // object_if gives access to the object inside doc, so these members are added in place, after
    // the sample's own.
    doc.object_if()->set(QStringLiteral("floats"), floats);
    doc.object_if()->set(QStringLiteral("emoji"), QString::fromUtf8("x\xF0\x9F\x98\x80\xE2\x80\xA8y"));

    // A NUL separates the three forms. JSON text escapes that character, so the split below cannot
    // cut inside one of them. The doubled backslash leaves the escape for Python to read, as a
    // command argument cannot hold a real NUL.
    const QByteArray script =
        "import json,sys\n"
        "v=json.loads(sys.stdin.read())\n"
        "sys.stdout.write(json.dumps(v,separators=(',',':'))+'\\x00'+json.dumps(v,indent=2)+'\\x00'+json.dumps(v,indent=4))\n";
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"), QString::fromLatin1(script)});
    QVERIFY(proc.waitForStarted());
    proc.write(json_dump(doc, -1));
    // The script reads until end of input, so without closing the channel it would wait and the
    // test would run into the timeout.
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished(30000));
    // json.loads raises on bad text and Python then exits with a non-zero code, so 0 shows that
    // Python accepted our output.
    QCOMPARE(proc.exitCode(), 0);
    const QList<QByteArray> parts = proc.readAllStandardOutput().split('\0');
    QCOMPARE(parts.size(), 3);
    QCOMPARE(json_dump(doc, -1), parts[0]);
    QCOMPARE(json_dump(doc, 2), parts[1]);
    QCOMPARE(json_dump(doc, 4), parts[2]);
}

void TestJsonValue::float_repr_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    // The sign of zero is kept, though 0.0 and -0.0 compare equal as doubles.
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("1e-4 fixed") << 1e-4 << QByteArray("0.0001");
    QTest::newRow("1e16 sci") << 1e16 << QByteArray("1e+16");
    // Sixteen digits before the point is the longest that stays in fixed form; 1e16, with
    // seventeen, switches to an exponent.
    QTest::newRow("15 digits fixed") << 1234567890123456.0 << QByteArray("1234567890123456.0");
    // The exponent has at least two digits, so -7 is written as e-07.
    QTest::newRow("mantissa sci") << 1.5e-7 << QByteArray("1.5e-07");
    QTest::newRow("third") << 1.0 / 3.0 << QByteArray("0.3333333333333333");
    QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
    // The smallest positive double; one digit is enough to read the same value back.
    QTest::newRow("denormal") << 5e-324 << QByteArray("5e-324");
}

void TestJsonValue::float_repr()
{
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(python_float_repr(value), expected);
}

void TestJsonValue::reads_and_keeps_member_order()
{
    const auto v = json_parse(R"({"zeta": 1, "alpha": [1.0, "x"], "mid": {"b": null, "a": false}})");
    QVERIFY(v && v->is_object());
    QCOMPARE(v->as_object().keys(), (QStringList{"zeta", "alpha", "mid"}));
    QCOMPARE(v->as_object().value("mid").as_object().keys(), (QStringList{"b", "a"}));
    // Int and double stay apart on reading: 1.0 is a double and 1 an int, which is why both are
    // written back as they came.
    QVERIFY(v->as_object().value("alpha").as_array()[0].is_double());
    QVERIFY(v->as_object().value("zeta").is_int());
    QCOMPARE(json_dump(*v, -1), QByteArray(R"({"zeta":1,"alpha":[1.0,"x"],"mid":{"b":null,"a":false}})"));
}

void TestJsonValue::reads_non_finite_numbers()
{
    const auto v = json_parse("[NaN, Infinity, -Infinity]");
    QVERIFY(v);
    const JsonArray &a = v->as_array();
    QVERIFY(std::isnan(a[0].to_double()));
    QCOMPARE(a[1].to_double(), INFINITY);
    QCOMPARE(a[2].to_double(), -INFINITY);
    QCOMPARE(json_dump(*v), QByteArray("[NaN,Infinity,-Infinity]"));
}

void TestJsonValue::repeated_key_keeps_first_place()
{
    const auto v = json_parse(R"({"a": 1, "b": 2, "a": 3})");
    QVERIFY(v);
    // The later value wins but takes the earlier place: a holds 3 and still stands before b.
    QCOMPARE(json_dump(*v), QByteArray(R"({"a":3,"b":2})"));
}

void TestJsonValue::rejects_invalid_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("truncated") << QByteArray("{\"a\": [1, 2");
    QTest::newRow("trailing garbage") << QByteArray("{} x");
    QTest::newRow("single quotes") << QByteArray("{'a': 1}");
    QTest::newRow("trailing comma") << QByteArray("[1, 2,]");
    QTest::newRow("bad utf8") << QByteArray("\"\xff\"");
    // Past long ASCII runs, which are checked eight bytes at a time.
    QTest::newRow("bad utf8 after ascii") << QByteArray("\"abcdefghijklmnopq\xff\"");
    // The quote and fifteen letters fill sixteen bytes, so the bad sequence starts exactly on an
    // eight-byte boundary.
    QTest::newRow("overlong after ascii") << QByteArray("\"abcdefghijklmno\xc0\xaf\"");
    // The three bytes of the encoded surrogate are at offsets 14 to 16, across an eight-byte
    // boundary.
    QTest::newRow("surrogate after ascii") << QByteArray("\"abcdefghijklm\xed\xa0\x80xyz\"");
    QTest::newRow("cut sequence at the end") << QByteArray("\"abcdefghijklmnopqrstuvw\xe2\x82");
    // The reader has to stop at its depth limit here, not recurse a million times and exhaust the
    // stack.
    QTest::newRow("nested a million deep") << QByteArray(1000000, '[');
    // The brackets balance, so depth is the sole reason to refuse this, and JSON_MAX_DEPTH must
    // stay below 5000 for the row to hold.
    QTest::newRow("valid but too deep") << QByteArray(5000, '[') + QByteArray(5000, ']');
}

void TestJsonValue::rejects_invalid_text()
{
    QFETCH(QByteArray, text);
    QString error;
    QVERIFY(!json_parse(text, &error));
    QVERIFY(!error.isEmpty());
}

void TestJsonValue::accepts_characters_between_ascii_runs_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("two bytes across a word") << QStringLiteral("abcdefg\u00e9hijklmnop");
    QTest::newRow("three bytes at a word's end") << QStringLiteral("abcde\u20acfghijklmnopqrstu");
    QTest::newRow("four bytes after a long run") << QStringLiteral("abcdefghijklmnopqrstuvwx\U0001F600y");
    QTest::newRow("only ascii") << QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
}

void TestJsonValue::accepts_characters_between_ascii_runs()
{
    QFETCH(QString, text);
    // The two bytes in front shift the string's offsets in the parsed text: the euro sign of the
    // second row, after five letters, takes bytes 7 to 9 and so crosses an eight-byte boundary.
    const auto v = json_parse(QByteArray("[\"" + text.toUtf8() + "\"]"));
    QVERIFY(v);
    QCOMPARE(v->as_array().at(0).to_string(), text);
}

void TestJsonValue::accepts_deep_nesting_within_limit()
{
    const int depth = int(JSON_MAX_DEPTH);
    const QByteArray text = QByteArray(depth, '[') + QByteArray(depth, ']');
    const auto v = json_parse(text);
    QVERIFY(v);
    // The deepest text the reader accepts must also pass through the writer, so raising
    // JSON_MAX_DEPTH puts a load on both.
    QCOMPARE(json_dump(*v), text);
    QString error;
    JsonLimit limit = JsonLimit::None;
    QVERIFY(!json_parse(QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']'), &error, &limit));
    QVERIFY(error.contains("nested deeper"));
    QCOMPARE(limit, JsonLimit::TooDeep);
    // limit still holds TooDeep from the call before, so this also proves that json_parse resets
    // it when a plain syntax error is the cause.
    QVERIFY(!json_parse("[1,", &error, &limit));
    QCOMPARE(limit, JsonLimit::None);
}

void TestJsonValue::nesting_depth_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("depth");

    // Brackets inside a string are text and add no depth; a value outside any container has depth
    // 0.
    QTest::newRow("scalar") << QByteArray("\"[[\"") << 0;
    QTest::newRow("empty containers") << QByteArray("[{}, []]") << 2;
    // The outer object is 1, the object at b 2, its two arrays 3 and 4, and the empty object
    // inside them 5; the branch at a reaches only 2.
    QTest::newRow("deepest branch counts") << QByteArray("{\"a\": [1], \"b\": {\"c\": [[{}]]}, \"d\": 2}") << 5;
    QTest::newRow("at the limit") << QByteArray(int(JSON_MAX_DEPTH), '[') + QByteArray(int(JSON_MAX_DEPTH), ']')
                                  << int(JSON_MAX_DEPTH);
}

void TestJsonValue::nesting_depth()
{
    QFETCH(QByteArray, text);
    QFETCH(int, depth);
    const auto v = json_parse(text);
    QVERIFY(v);
    QCOMPARE(json_nesting_depth(*v), std::size_t(depth));
}

void TestJsonValue::round_trips_strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("plain");
    QTest::newRow("quotes and backslashes") << QStringLiteral("\"\\\"\"\"\\n");
    QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("after");
    // The literal is split because b is a hex digit: written in one piece, \xA8b would be read as
    // a single escape.
    QTest::newRow("line separators") << QString::fromUtf8("a\xE2\x80\xA8" "b\xE2\x80\xA9");
    // Each of the two characters takes two QChars, so the reader must join two escaped pairs in a
    // row without mixing their halves.
    QTest::newRow("astral") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x90\x8D\x88");
}

void TestJsonValue::round_trips_strings()
{
    QFETCH(QString, text);
    const QByteArray written = json_dump(JsonValue(text));
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison.
    for (char c : written)
        QVERIFY(uchar(c) < 0x80);
    const auto back = json_parse(written);
    QVERIFY(back);
    QCOMPARE(back->to_string(), text);
}

namespace {
// Texts Python's json reads and writes back unchanged (compact form).
const QList<std::pair<const char *, QByteArray>> &kept_texts()
{
    // Each text must stay on one line, in compact form and with lower-case escapes: one test
    // compares json_dump with the text itself, and the other joins the texts with newlines for
    // Python.
    static const QList<std::pair<const char *, QByteArray>> texts{
        {"largest unsigned 64-bit", "18446744073709551615"},
        {"30 digits", "-123456789012345678901234567890"},
        {"64-bit edges", "[9223372036854775807,-9223372036854775808,9223372036854775808,-9223372036854775809]"},
        {"300 digits", QByteArray(300, '7')},
        {"lone low surrogate", "\"x\\udc00y\""},
        {"lone high surrogate", "\"x\\ud800y\""},
        {"lone high at the end", "\"\\udbff\""},
        {"reversed pair", "\"\\udc00\\ud800\""},
        {"lone high before a pair", "\"\\ud800\\ud83d\\ude00\""},
        {"lone surrogate in a key", "{\"\\udfff\":1}"},
        {"escaped backslash before u", "\"\\\\ud800\""},
        {"everything in one object", "{\"u\":18446744073709551615,\"s\":[\"\\ud800\",1.5,-Infinity]}"},
    };
    return texts;
}
} // namespace

void TestJsonValue::keeps_what_python_keeps_data()
{
    QTest::addColumn<QByteArray>("text");
    for (const auto &[name, text] : kept_texts())
        QTest::newRow(name) << text;
}

void TestJsonValue::keeps_what_python_keeps()
{
    QFETCH(QByteArray, text);
    const auto v = json_parse(text);
    QVERIFY(v);
    QCOMPARE(json_dump(*v), text);
    // The indented form must carry the same value, including big integers and lone surrogates, so
    // it is read back and compared as a value, not as text.
    QCOMPARE(json_parse(json_dump(*v, 4)), v);
}

void TestJsonValue::keeps_what_python_keeps_matches_python()
{
    // Python's own round trip of the same texts, and its view of the escapes
    // in upper case, which both write back in lower case.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not on PATH");
    QByteArray lines;
    for (const auto &entry : kept_texts())
        lines += entry.second + '\n';
    lines += "\"\\uDC00\\uD83D\\uDE00\"\n";
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import json,sys\n"
                                       "for line in sys.stdin.read().splitlines():\n"
                                       "    sys.stdout.write(json.dumps(json.loads(line),separators=(',',':'))+'\\n')\n")});
    QVERIFY(proc.waitForStarted());
    proc.write(lines);
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitCode(), 0);
    const QList<QByteArray> expected = proc.readAllStandardOutput().split('\n');
    const QList<QByteArray> inputs = lines.split('\n');
    QCOMPARE(expected.size(), inputs.size());
    // Both outputs end in a newline, so split leaves an empty last piece; the loop stops before
    // it, as empty text is refused by json_parse.
    for (qsizetype i = 0; i + 1 < inputs.size(); ++i) {
        const auto v = json_parse(inputs[i]);
        QVERIFY2(v, inputs[i].constData());
        QCOMPARE(json_dump(*v), expected[i]);
    }
}

void TestJsonValue::big_integers_as_numbers()
{
    const auto v = json_parse("[18446744073709551615,-123456789012345678901234567890,12]");
    QVERIFY(v);
    const JsonArray &a = v->as_array();
    QVERIFY(a[0].is_int() && a[0].is_big_int() && a[0].is_number());
    // to_int clamps what does not fit: 2^64 - 1 becomes the largest 64-bit value, and the 30-digit
    // negative below becomes the smallest. int_text still returns the exact digits.
    QCOMPARE(a[0].to_int(), std::numeric_limits<std::int64_t>::max());
    QCOMPARE(a[0].to_double(), 18446744073709551615.0);
    QCOMPARE(a[1].to_int(), std::numeric_limits<std::int64_t>::min());
    QCOMPARE(a[1].int_text(), QByteArray("-123456789012345678901234567890"));
    // Only integers outside the signed 64-bit range are big; int_text works for the ordinary ones
    // too.
    QVERIFY(!a[2].is_big_int());
    QCOMPARE(a[2].int_text(), QByteArray("12"));
    // Digits that fit 64 bits are an ordinary integer, equal to one made in code.
    QCOMPARE(JsonValue(JsonBigInt{"-42"}), JsonValue(-42));
    // Numbers too small for a double are read as zero and not refused, and 1.8e308, just above the
    // largest double, is read as infinity.
    QCOMPARE(json_parse("[1e-400, -1e-400, 1.8e308]").value(), JsonValue(JsonArray{0.0, -0.0, INFINITY}));
}

void TestJsonValue::refuses_what_python_refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("limit");
    QTest::newRow("encoded surrogate") << QByteArray("\"\xed\xa0\x80\"") << int(JsonLimit::None);
    QTest::newRow("overlong slash") << QByteArray("\"\xc0\xaf\"") << int(JsonLimit::None);
    // Only three hex digits stand before the closing quote, and an escape needs four.
    QTest::newRow("cut escape") << QByteArray("\"\\ud80\"") << int(JsonLimit::None);
    // There are no quotes around this escape, so it is not a JSON value at all.
    QTest::newRow("lone high at the very end") << QByteArray("\\ud800") << int(JsonLimit::None);
    QTest::newRow("control character") << QByteArray("\"\x01\"") << int(JsonLimit::None);
    // The one row with correct syntax: the number's size is the cause, and limit says so.
    QTest::newRow("number beyond doubles") << QByteArray("[1e400]") << int(JsonLimit::NumberTooBig);
}

void TestJsonValue::refuses_what_python_refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(int, limit);
    QString error;
    // Starts at a value no row expects, so a json_parse that left it untouched would fail the
    // comparison below.
    JsonLimit hit = JsonLimit::TooDeep;
    QVERIFY(!json_parse(text, &error, &hit));
    QVERIFY(!error.isEmpty());
    QCOMPARE(int(hit), limit);
    QVERIFY(!json_scan_top_level_text(text, QLatin1StringView("name")));
}

// 200,000 keys: members keep their order, a repeated key replaces the value
// at its first place, removal keeps every other key found. (Its speed is
// measured by bench_json_object.)
void TestJsonValue::large_object_keeps_order_and_replaces_in_place()
{
    constexpr int KEYS = 200000;
    QByteArray text = "{";
    for (int i = 0; i < KEYS; ++i)
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
    // The loop leaves a comma after its last member, so this part can begin with a key at once. It
    // repeats one key near the front and the last one of the loop, then adds a single new one.
    text += "\"k5\":-1,\"k199999\":-2,\"last\":0}";
    auto parsed = json_parse(text);
    QVERIFY(parsed);
    JsonObject &o = *parsed->object_if();
    // The two repeated keys replace values and add no members, so only last raises the count, to
    // 200001.
    QCOMPARE(o.size(), std::size_t(KEYS + 1));
    const QStringList keys = o.keys();
    QCOMPARE(keys.at(5), QStringLiteral("k5"));
    QCOMPARE(keys.last(), QStringLiteral("last"));
    QCOMPARE(o.value(QStringLiteral("k5")), JsonValue(-1));
    QCOMPARE(o.value(QStringLiteral("k199999")), JsonValue(-2));
    QCOMPARE(o.value(QStringLiteral("k123456")), JsonValue(123456));
    // Removing the first member moves every other one forward by a place, so finding k1 afterwards
    // shows that lookup follows the move.
    QVERIFY(o.remove(QStringLiteral("k0")));
    QVERIFY(!o.contains(QStringLiteral("k0")));
    QCOMPARE(o.value(QStringLiteral("k1")), JsonValue(1));
    QCOMPARE(o.members().front().first, QStringLiteral("k1"));
    // A removed key does not get its old place back: set adds it at the end like a new one.
    o.set(QStringLiteral("k0"), JsonValue(7));
    QCOMPARE(o.keys().last(), QStringLiteral("k0"));
    // o refers into parsed, so this round trip covers the object after the removal and the new
    // member.
    QCOMPARE(json_parse(json_dump(*parsed)), parsed);
}

QTEST_GUILESS_MAIN(TestJsonValue)
#include "tst_json_value.moc"
