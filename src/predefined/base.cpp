/*
 * Gives a node type placeholder texts for derived constructors to overwrite, and packs its five
 * fields into one JSON object.
 */
#include "predefined/base.h"

PredefinedNode::PredefinedNode()
    : name(QStringLiteral("Base Node")), description(QStringLiteral("Base predefined node"))
{
}

JsonObject PredefinedNode::get_node_data() const
{
    // Copied one by one into a JSON array, in order; no inputs gives an empty array.
    JsonArray input_names;
    for (const QString &input : inputs)
        input_names.emplace_back(input);
    return JsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("code"), code},
        {QStringLiteral("inputs"), std::move(input_names)},
        {QStringLiteral("outputs"), outputs},
    };
}
