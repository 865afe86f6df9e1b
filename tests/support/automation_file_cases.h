/*
 * Pairs stored automation bytes with the JSON that a save must produce after loading them, and
 * offers the pairs as test rows. Small builders make the node, connection and whole-file objects
 * for both sides of a pair, so a row spells out just the values it is about. Input that the
 * builders cannot express, such as NaN or missing members, is written as raw JSON text. Both sides
 * end up as bytes, so member order and indentation count in a comparison, not just the values.
 */
#pragma once
// One table of automation files, as stored and as saved back after loading:
// the headless runner's serializer and the editor's canvas are both held to
// it, so the two can never drift apart again.

#include "core/base/json_value.h"

#include <QByteArray>
#include <QString>
#include <QTest>
#include <vector>

namespace file_cases {

// The name labels the test row and is held as a plain pointer, so it has to outlive the table; the
// rows use string literals.
struct FileCase {
    const char *name;
    QByteArray stored;   // the file as found
    JsonObject expected; // what a save after loading it writes (indent 4)
};

// Builds a complete entry in the order a save writes it: id, name, position, code, outputs.
// Left-out arguments give empty code and an empty outputs map, which is also what a stored node
// without those members is expected to become. Coordinates are JsonValue so that a row can pass
// fractions or 64-bit integers.
inline JsonObject node(const QString &id, const QString &name, JsonValue x, JsonValue y, const QString &code = {},
                       JsonValue outputs = JsonObject{})
{
    return JsonObject{{QStringLiteral("id"), id},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("position"), JsonArray{std::move(x), std::move(y)}},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("outputs"), std::move(outputs)}};
}

// Takes the upstream end first; the port types are free text, so a row can also store an invalid
// one such as "sideways".
inline JsonObject link(const QString &from, const QString &from_type, const QString &to, const QString &to_type)
{
    return JsonObject{{QStringLiteral("from_node_id"), from},
                      {QStringLiteral("from_port_type"), from_type},
                      {QStringLiteral("to_node_id"), to},
                      {QStringLiteral("to_port_type"), to_type}};
}

// Both lists are written even when empty, so automation({}) is the expected save of "{}".
inline JsonObject automation(JsonArray nodes, JsonArray connections = {})
{
    return JsonObject{{QStringLiteral("nodes"), std::move(nodes)},
                      {QStringLiteral("connections"), std::move(connections)}};
}

// Uses the same indent of 4 as the expected bytes, so a row with equal objects on both sides
// demands an unchanged file.
inline QByteArray text(const JsonObject &o) { return json_dump(JsonValue(o), 4); }

// Node entries in stored files, written out by hand where the value is odd.
inline QByteArray one_node(const char *members) { return QByteArray("{\"nodes\": [{") + members + "}], \"connections\": []}"; }

// Positions are cut toward zero, not rounded down: -12.7 becomes -12 and -0.5 becomes 0. The far
// row needs 64-bit integers, as 1000000000000 does not fit in 32 bits. Text is not parsed as a
// number, so "3" gives 0, and a position with one coordinate, [5], gives 0, 0 and not 5, 0.
inline std::vector<FileCase> cases()
{
    // Only a list of outputs is converted: ["a", "b"] becomes a map with two nulls, while null,
    // "text" and 5 stay as stored. A connection survives when both its nodes exist and its port
    // types are known, so of the four in the "lost connections" row just the last remains. Nothing
    // more is asked of it: a link from a node's output to that same output is kept.
    return {
        {"fractional positions truncated toward zero", text(automation({node("n", "N", -12.7, 40.9)})),
         automation({node("n", "N", -12, 40)})},
        {"a fraction just below zero gives 0", text(automation({node("n", "N", -0.5, 0.99)})),
         automation({node("n", "N", 0, 0)})},
        {"far positions kept whole", text(automation({node("n", "N", 1e12, -2.5e9)})),
         automation({node("n", "N", std::int64_t(1000000000000), std::int64_t(-2500000000))})},
        {"true and false count as 1 and 0",
         one_node(R"("id": "n", "name": "N", "position": [true, 7], "code": "", "outputs": {})"),
         automation({node("n", "N", 1, 7)})},
        {"false in a position",
         one_node(R"("id": "n", "name": "N", "position": [2.5, false], "code": "", "outputs": {})"),
         automation({node("n", "N", 2, 0)})},
        {"positions that are no numbers count as 0",
         one_node(R"("id": "n", "name": "N", "position": ["3", null], "code": "", "outputs": {})"),
         automation({node("n", "N", 0, 0)})},
        {"NaN and infinite positions count as 0",
         one_node(R"("id": "n", "name": "N", "position": [NaN, -Infinity], "code": "", "outputs": {})"),
         automation({node("n", "N", 0, 0)})},
        {"a short or missing position is the origin",
         "{\"nodes\": [{\"id\": \"n\", \"name\": \"N\", \"position\": [5]},"
         " {\"id\": \"m\", \"name\": \"M\"}], \"connections\": []}",
         automation({node("n", "N", 0, 0), node("m", "M", 0, 0)})},
        {"list of outputs becomes a map of nulls",
         text(automation({node("n", "N", 0, 0, "", JsonArray{"a", "b"})})),
         automation({node("n", "N", 0, 0, "", JsonObject{{"a", nullptr}, {"b", nullptr}})})},
        {"null outputs carried along", text(automation({node("n", "N", 0, 0, "", nullptr)})),
         automation({node("n", "N", 0, 0, "", nullptr)})},
        {"outputs of another kind carried along",
         text(automation({node("n", "N", 0, 0, "", "text"), node("m", "M", 1, 1, "", 5)})),
         automation({node("n", "N", 0, 0, "", "text"), node("m", "M", 1, 1, "", 5)})},
        {"missing code and outputs", one_node(R"("id": "n", "name": "N", "position": [3, 4])"),
         automation({node("n", "N", 3, 4)})},
        {"code and name that are no text become empty",
         one_node(R"("id": "n", "name": 7, "position": [0, 0], "code": ["x"], "outputs": {})"),
         automation({node("n", "", 0, 0)})},
        {"members in another order are written in the file's order",
         one_node(R"("outputs": {"k": [1, 2.5, "v"]}, "code": "c", "position": [1, 2], "name": "N", "id": "n")"),
         automation({node("n", "N", 1, 2, "c", JsonObject{{"k", JsonArray{1, 2.5, "v"}}})})},
        {"unknown keys dropped",
         "{\"name\": \"Renamed\", \"other\": 1, \"nodes\": [{\"id\": \"n\", \"name\": \"N\", \"position\": [0, 0],"
         " \"code\": \"\", \"outputs\": {}, \"colour\": \"red\"}], \"connections\": [{\"from_node_id\": \"n\","
         " \"from_port_type\": \"output\", \"to_node_id\": \"n\", \"to_port_type\": \"input\", \"weight\": 2}]}",
         automation({node("n", "N", 0, 0)}, {link("n", "output", "n", "input")})},
        {"non-ASCII escaped", text(automation({node("n", "Caf\u00e9 \U0001F600", 0, 0, "s = 'caf\u00e9'")})),
         automation({node("n", "Caf\u00e9 \U0001F600", 0, 0, "s = 'caf\u00e9'")})},
        {"entries that are no objects dropped",
         "{\"nodes\": [\"junk\", 3, {\"id\": \"n\", \"name\": \"N\", \"position\": [0, 0]}],"
         " \"connections\": [\"junk\", {\"from_node_id\": \"n\"}]}",
         automation({node("n", "N", 0, 0)})},
        {"connections kept in both directions",
         text(automation({node("a", "A", 0, 0), node("b", "B", 300, 0)},
                         {link("a", "output", "b", "input"), link("b", "input", "a", "output")})),
         automation({node("a", "A", 0, 0), node("b", "B", 300, 0)},
                    {link("a", "output", "b", "input"), link("b", "input", "a", "output")})},
        {"lost connections are dropped",
         text(automation({node("a", "A", 0, 0), node("b", "B", 300, 0)},
                         {link("ghost", "output", "b", "input"), link("a", "output", "b", "sideways"),
                          link("a", "output", "nobody", "input"), link("a", "output", "b", "input")})),
         automation({node("a", "A", 0, 0), node("b", "B", 300, 0)}, {link("a", "output", "b", "input")})},
        {"stored connections are not judged by the rules",
         text(automation({node("a", "A", 0, 0)}, {link("a", "output", "a", "output")})),
         automation({node("a", "A", 0, 0)}, {link("a", "output", "a", "output")})},
        {"missing lists", "{\"name\": \"x\"}", automation({})},
        {"empty object", "{}", automation({})},
    };
}

// The rows of a round_trip_data() over the table: "stored" and the "expected"
// bytes of the save that follows loading it.
inline void add_round_trip_rows()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    // The loop keeps the temporary table alive until it ends, and each row stores its own copy of
    // the bytes.
    for (const FileCase &c : cases())
        QTest::newRow(c.name) << c.stored << json_dump(JsonValue(c.expected), 4);
}

} // namespace file_cases
