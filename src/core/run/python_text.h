#pragma once
// Renders JSON values the way Python's str() and repr() show the equivalent
// Python objects, for places where users expect to see what their node code
// would print ({'a': 1}, True, None, 'text' inside containers).

#include "core/base/json_value.h"

#include <QString>

// repr() of a Python str holding text: quotes chosen as Python chooses them,
// non-printable characters escaped (\n, \x00, \u2028, ...).
QString python_repr_string(const QString &text);

// repr() of the value: dict, list, str, int, float, True/False/None.
QString python_repr(const JsonValue &value);

// str() of the value: like repr() except that text stands without quotes.
QString python_str(const JsonValue &value);
