/*
 * Builds the text Python would show for a JSON value. python_str returns a top-level string as it
 * stands and passes anything else to python_repr, which fills one output string through the
 * recursive append_repr. Strings met on the way, object keys included, go through
 * python_repr_string, which picks a quote and then works through the text one code point at a
 * time. No state is kept between calls, and the recursion goes as deep as the value is nested.
 */
#include "core/run/python_text.h"

#include <cmath>

namespace {

// Python's str.isprintable(): everything but control, format, surrogate,
// private-use, unassigned and separator characters (the plain space excepted).
bool is_printable(char32_t cp)
{
    if (cp == U' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t cp)
{
    if (cp <= 0xff)
        return QStringLiteral("\\x%1").arg(uint(cp), 2, 16, QLatin1Char('0'));
    if (cp <= 0xffff)
        return QStringLiteral("\\u%1").arg(uint(cp), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(cp), 8, 16, QLatin1Char('0'));
}

QString float_repr(double d)
{
    // NaN and the infinities are settled here, before python_float_repr is asked; the sign of a
    // NaN is not shown.
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::fromLatin1(python_float_repr(d));
}

void append_repr(QString &out, const JsonValue &value)
{
    switch (value.type()) {
    case JsonValue::Type::Null: out += QLatin1String("None"); break;
    case JsonValue::Type::Bool: out += value.to_bool() ? QLatin1String("True") : QLatin1String("False"); break;
    case JsonValue::Type::Int: out += QString::fromLatin1(value.int_text()); break;
    case JsonValue::Type::Double: out += float_repr(value.to_double()); break;
    case JsonValue::Type::String: out += python_repr_string(value.to_string()); break;
    case JsonValue::Type::Array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const JsonValue &e : value.as_array()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            append_repr(out, e);
        }
        out += QLatin1Char(']');
        break;
    }
    case JsonValue::Type::Object: {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &[key, val] : value.as_object()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            out += python_repr_string(key);
            out += QLatin1String(": ");
            append_repr(out, val);
        }
        out += QLatin1Char('}');
        break;
    }
    }
}

} // namespace

QString python_repr_string(const QString &text)
{
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    // Double quotes are chosen only when they save escaping: it's becomes "it's", while a text
    // holding both kinds keeps single quotes and gets \' inside.
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');

    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Pairs combine into one code point; a lone surrogate stays itself, as in Python.
        char32_t cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(char16_t(cp), text.at(i + 1).unicode());
            ++i;
        }
        if (cp == quote.unicode() || cp == U'\\') {
            out += QLatin1Char('\\');
            out += QChar(char16_t(cp));
        } else if (cp == U'\n') {
            out += QLatin1String("\\n");
        } else if (cp == U'\r') {
            out += QLatin1String("\\r");
        } else if (cp == U'\t') {
            out += QLatin1String("\\t");
        } else if (cp < 0x20 || cp == 0x7f) {
            // Newline, carriage return and tab also lie below 0x20, so their short forms must be
            // tested before this branch.
            out += hex_escape(cp);
        } else if (cp < 0x7f) {
            out += QChar(char16_t(cp));
        } else if (is_printable(cp)) {
            out += QString::fromUcs4(&cp, 1);
        } else {
            out += hex_escape(cp);
        }
    }
    out += quote;
    return out;
}

QString python_repr(const JsonValue &value)
{
    QString out;
    append_repr(out, value);
    return out;
}

QString python_str(const JsonValue &value)
{
    if (value.is_string())
        return value.to_string();
    return python_repr(value);
}
