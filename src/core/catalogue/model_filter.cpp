/*
 * Parses size labels into parameter counts and tests catalogue entries against filter criteria.
 * size_label_billions does the parsing; size_class sorts its result into bands for
 * model_matches_filter, and expected_pull_bytes scales it to a download size. A label that does
 * not parse comes out of these as an empty class or 0 bytes.
 */
#include "core/catalogue/model_filter.h"

#include <QRegularExpression>

void FilterCriteria::clear()
{
    tags.clear();
    companies.clear();
    sizes.clear();
}

namespace {

// A QSet has no fixed order, so the members are sorted to give equal sets the same text: b and a
// print as {'a', 'b'}.
QString set_text(const QSet<QString> &set)
{
    if (set.isEmpty())
        return QStringLiteral("set()");
    QStringList members(set.cbegin(), set.cend());
    members.sort();
    for (QString &m : members)
        m = u'\'' + m + u'\'';
    return u'{' + members.join(QStringLiteral(", ")) + u'}';
}

} // namespace

QString FilterCriteria::to_string() const
{
    return QStringLiteral("FilterCriteria(tags=%1, companies=%2, sizes=%3)")
        .arg(set_text(tags), set_text(companies), set_text(sizes));
}

std::optional<double> size_label_billions(const QString &label)
{
    static const QRegularExpression count(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([bm])$"));
    static const QRegularExpression mixture(QStringLiteral("^([0-9]+)x([0-9]+(?:\\.[0-9]+)?)b$"));
    const QString text = label.toLower();
    // The leading "e" keeps these two labels from matching either pattern, so they are answered by
    // name.
    if (text == u"e2b")
        return 2.0;
    if (text == u"e4b")
        return 4.0;
    if (const auto m = count.match(text); m.hasMatch()) {
        const double value = m.captured(1).toDouble();
        return m.captured(2) == u"m" ? value / 1000.0 : value;
    }
    if (const auto m = mixture.match(text); m.hasMatch())
        return m.captured(1).toDouble() * m.captured(2).toDouble();
    return std::nullopt;
}

// Must run before the count is compared: "e4b" counts as 4.0, which would otherwise reach the
// medium band. Both bounds belong to the upper class, so "4b" is medium and "20b" large.
QString size_class(const QString &label)
{
    // The "effective" sizes are built for phones and laptops: small, whatever their count.
    if (label.compare(u"e2b", Qt::CaseInsensitive) == 0 || label.compare(u"e4b", Qt::CaseInsensitive) == 0)
        return QStringLiteral("small");
    const auto billions = size_label_billions(label);
    if (!billions)
        return {};
    if (*billions < SIZE_MEDIUM_FROM_BILLIONS)
        return QStringLiteral("small");
    if (*billions < SIZE_LARGE_FROM_BILLIONS)
        return QStringLiteral("medium");
    return QStringLiteral("large");
}

bool model_matches_filter(const ModelRecord &model, const FilterCriteria &criteria)
{
    if (criteria.is_empty())
        return true;
    if (!criteria.tags.isEmpty()) {
        // Only the entry's side is lowered, so the criteria must already hold lower-case words.
        const bool hit = std::any_of(model.tags.cbegin(), model.tags.cend(),
                                     [&](const QString &tag) { return criteria.tags.contains(tag.toLower()); });
        if (!hit)
            return false;
    }
    if (!criteria.companies.isEmpty()) {
        const QString name = model.name.toLower();
        const bool hit = std::any_of(criteria.companies.cbegin(), criteria.companies.cend(),
                                     [&](const QString &company) { return name.contains(company); });
        if (!hit)
            return false;
    }
    if (!criteria.sizes.isEmpty() && !model.sizes.isEmpty()) {
        // A first label without a class, such as "latest", gives an empty string here and does not
        // match a choice of small, medium or large.
        if (!criteria.sizes.contains(size_class(model.sizes.first())))
            return false;
    }
    return true;
}

qint64 expected_pull_bytes(const QString &label)
{
    const std::optional<double> billions = size_label_billions(label);
    if (!billions || *billions <= 0.0)
        return 0;
    // For "7b" this is 7 * 0.62e9 + 0.1e9, about 4.44 billion bytes.
    return qint64(*billions * 0.62e9 + 0.1e9);
}
