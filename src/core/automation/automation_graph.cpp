/*
 * Turns the JSON of an automation into a graph of nodes and connections and back again. Loading
 * goes from file bytes through parsing and a check of the top-level lists to a tolerant
 * conversion, which passes over unusable entries and can note them instead of failing. Saving runs
 * the other way: the entry builders make one object per node or connection, these are gathered
 * into two lists, and the result is written as a file. Both directions turn an outputs list into a
 * map by the same helper.
 */
#include "core/automation/automation_graph.h"

#include "core/base/file_io.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace {

// A coordinate as the file gives it. true and false are the numbers 1 and 0,
// as in the language the format was made with; any other kind counts as 0.
double number_or_zero(const JsonValue &v)
{
    if (!v.is_number() && !v.is_bool())
        return 0.0;
    const double d = v.to_double();
    return std::isfinite(d) ? d : 0.0;
}

// A whole number for the file, truncated toward zero; what cannot be a
// position (NaN, infinities) counts as 0.
std::int64_t truncated(double d)
{
    // Converting NaN or an infinity to an integer is undefined behaviour, so they are caught
    // before the cast.
    if (!std::isfinite(d))
        return 0;
    // Kept below the largest 64-bit integer, about 9.22e18, so that the cast stays in range: 1e300
    // becomes 9000000000000000000, while -2.7 becomes -2.
    constexpr double limit = 9.0e18;
    return std::int64_t(std::trunc(std::clamp(d, -limit, limit)));
}

// A list of output names as the map the node keeps: each text name to null.
JsonValue names_to_nulls(const JsonArray &names)
{
    JsonObject map;
    for (const JsonValue &name : names) {
        // Entries that are not text are dropped and repeated names fall together: ["a", 3, "a"]
        // gives {"a": null}.
        if (name.is_string())
            map.set(name.to_string(), JsonValue());
    }
    return map;
}

} // namespace

// Only a list is converted; a map, null or any other kind passes through unchanged, so applying
// this twice changes nothing more.
JsonValue saved_node_outputs(const JsonValue &outputs)
{
    if (outputs.is_array())
        return names_to_nulls(outputs.as_array());
    return outputs;
}

// Nodes are read before connections because a connection is kept only when both its ends name an
// id gathered in the first pass. notes may be null; the same entries are then passed over
// silently.
AutomationGraph automation_graph_from_data(const JsonObject &data, QStringList *notes)
{
    AutomationGraph graph;
    QSet<QString> ids;

    const JsonValue &nodes = data.value(QStringLiteral("nodes"));
    // Counts from 1 and includes the entries passed over, so a note gives the entry's place in the
    // file's list.
    int entry_number = 0;
    for (const JsonValue &entry : nodes.as_array()) {
        ++entry_number;
        if (!entry.is_object()) {
            if (notes)
                *notes << QStringLiteral("Node entry %1 is not an object; passed over.").arg(entry_number);
            continue;
        }
        const JsonObject &o = entry.as_object();
        WorkflowNode node;
        // A node without a usable id, or with one already taken, gets a fresh
        // random id, as the canvas gives it.
        const QString id = o.value(QStringLiteral("id")).to_string();
        // The first holder of an id keeps it. With two nodes "a", the second gets a fresh id and
        // every connection naming "a" belongs to the first.
        node.id = (!id.isEmpty() && !ids.contains(id)) ? id : QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids.insert(node.id);
        node.title = o.value(QStringLiteral("name")).to_string();
        const JsonValue &position = o.value(QStringLiteral("position"));
        // A list of fewer than two items leaves the node's default position; items after the
        // second are ignored.
        if (position.is_array() && position.as_array().size() >= 2)
            node.position = QPointF(number_or_zero(position.as_array()[0]), number_or_zero(position.as_array()[1]));
        node.code = o.value(QStringLiteral("code")).to_string();
        // Looked up with find to tell a missing member from an explicit null: missing gives an
        // empty map, null stays null.
        if (const JsonValue *outputs = o.find(QStringLiteral("outputs")))
            node.outputs = outputs->is_array() ? names_to_nulls(outputs->as_array()) : *outputs;
        else
            node.outputs = JsonObject{};
        graph.nodes.push_back(std::move(node));
    }

    auto is_port_type = [](const JsonValue &v) {
        return v.is_string()
               && (v.to_string() == QLatin1String("input") || v.to_string() == QLatin1String("output"));
    };
    entry_number = 0;
    for (const JsonValue &entry : data.value(QStringLiteral("connections")).as_array()) {
        ++entry_number;
        const JsonObject &o = entry.as_object();
        const JsonValue &from = o.value(QStringLiteral("from_node_id"));
        const JsonValue &to = o.value(QStringLiteral("to_node_id"));
        const JsonValue &from_type = o.value(QStringLiteral("from_port_type"));
        const JsonValue &to_type = o.value(QStringLiteral("to_port_type"));
        if (!entry.is_object() || !from.is_string() || !to.is_string() || !ids.contains(from.to_string())
            || !ids.contains(to.to_string()) || !is_port_type(from_type) || !is_port_type(to_type)) {
            if (notes)
                *notes << QStringLiteral("Connection entry %1 cannot be restored; passed over.").arg(entry_number);
            continue;
        }
        // The order here is both ids, then both port types, unlike automation_connection_entry,
        // which takes each id with its port type. All four are strings, so a mix-up would still
        // compile.
        graph.connections.push_back(
            WorkflowConnection{from.to_string(), to.to_string(), from_type.to_string(), to_type.to_string()});
    }
    return graph;
}

AutomationGraphLoad load_automation_graph(const QString &path)
{
    AutomationGraphLoad load;
    QString error;
    const std::optional<QByteArray> bytes = read_file(path, &error);
    if (!bytes) {
        // Existence is asked only after the read has failed, and merely picks the wording of the
        // error.
        load.error = QFileInfo::exists(path) ? QStringLiteral("Cannot read %1: %2").arg(path, error)
                                             : QStringLiteral("Automation file not found: %1").arg(path);
        return load;
    }
    const std::optional<JsonValue> parsed = json_parse(*bytes, &error);
    if (!parsed) {
        load.error = QStringLiteral("Not valid JSON: %1: %2").arg(path, error);
        return load;
    }
    if (!parsed->is_object()) {
        load.error = QStringLiteral("The top level of %1 is not a JSON object").arg(path);
        return load;
    }
    const JsonObject &data = parsed->as_object();
    for (const QString &member : {QStringLiteral("nodes"), QStringLiteral("connections")}) {
        const JsonValue *value = data.find(member);
        // A missing list is accepted, but one of another kind fails the whole load before any
        // graph is built.
        if (value && !value->is_array()) {
            load.error = QStringLiteral("`%1` in %2 is not an array").arg(member, path);
            return load;
        }
    }
    load.graph = automation_graph_from_data(data, &load.notes);
    // The exact bytes this graph was parsed from, kept beside it.
    load.file_bytes = *bytes;
    load.ok = true;
    return load;
}

// The builders below fill their objects member by member, moving each value
// in: an initializer list would copy every value, whole node lists included.
JsonObject automation_node_entry(const QString &id, const QString &title, const QPointF &position,
                                 const QString &code, const JsonValue &outputs)
{
    JsonObject entry;
    entry.set(QStringLiteral("id"), id);
    entry.set(QStringLiteral("name"), title);
    // Fractions are lost on saving: (10.9, -3.2) is stored as [10, -3].
    entry.set(QStringLiteral("position"), JsonArray{truncated(position.x()), truncated(position.y())});
    entry.set(QStringLiteral("code"), code);
    entry.set(QStringLiteral("outputs"), saved_node_outputs(outputs));
    return entry;
}

JsonObject automation_connection_entry(const QString &from_node_id, const QString &from_port_type,
                                       const QString &to_node_id, const QString &to_port_type)
{
    JsonObject entry;
    entry.set(QStringLiteral("from_node_id"), from_node_id);
    entry.set(QStringLiteral("from_port_type"), from_port_type);
    entry.set(QStringLiteral("to_node_id"), to_node_id);
    entry.set(QStringLiteral("to_port_type"), to_port_type);
    return entry;
}

// The result holds these two lists alone; a caller that wants other top-level members kept, such
// as `name`, must merge them in.
JsonObject automation_data_from_graph(const AutomationGraph &graph)
{
    JsonArray nodes;
    nodes.reserve(graph.nodes.size());
    for (const WorkflowNode &node : graph.nodes)
        nodes.emplace_back(automation_node_entry(node.id, node.title, node.position, node.code, node.outputs));
    JsonArray connections;
    connections.reserve(graph.connections.size());
    for (const WorkflowConnection &c : graph.connections) {
        connections.emplace_back(
            automation_connection_entry(c.source_id, c.source_port_type, c.destination_id, c.destination_port_type));
    }
    JsonObject data;
    data.set(QStringLiteral("nodes"), std::move(nodes));
    data.set(QStringLiteral("connections"), std::move(connections));
    return data;
}

// Takes no AutomationFileLock itself, so a caller sharing the file with other writers must already
// hold it.
bool save_automation_graph(const QString &path, const AutomationGraph &graph, QString *error, qsizetype size_hint)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("Cannot create the directory %1").arg(dir);
        return false;
    }
    return write_json_file(path, automation_data_from_graph(graph), 4, error, size_hint);
}
