#pragma once
// Catalogue entries and the filter window's criteria, with the test that
// decides whether an entry passes them.

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// One model of the built-in catalogue.
struct ModelRecord
{
    QString name;
    QString icon;        // path below the resource base, "assets/models_logo/{file}"
    QString description;
    QStringList tags;
    QStringList sizes;   // size labels in ascending order, as used in "name:size"
};

// The tags, companies and sizes chosen in the filter window (lower-case words).
struct FilterCriteria
{
    QSet<QString> tags;
    QSet<QString> companies;
    QSet<QString> sizes;

    bool is_empty() const { return tags.isEmpty() && companies.isEmpty() && sizes.isEmpty(); }
    void clear();
    // "FilterCriteria(tags={...}, companies={...}, sizes={...})", members sorted.
    QString to_string() const;
    bool operator==(const FilterCriteria &) const = default;
};

// Size classes of the filter window: small below 4B parameters, medium from
// 4B to under 20B, large from 20B up.
inline constexpr double SIZE_MEDIUM_FROM_BILLIONS = 4.0;
inline constexpr double SIZE_LARGE_FROM_BILLIONS = 20.0;

// Parameters of a size label in billions: "335m" 0.335, "1.5b" 1.5, "8x7b" 56,
// "e4b" 4. Nothing for a label of another form.
std::optional<double> size_label_billions(const QString &label);

// About how many bytes a pull of the size label brings (the library's default
// 4-bit weights, about 0.62 GB per billion parameters, and its small layers);
// 0 when the label names no parameter count ("latest").
qint64 expected_pull_bytes(const QString &label);

// "small", "medium" or "large" for a size label ("e2b" and "e4b" are small);
// empty when it has no class.
QString size_class(const QString &label);

// Whether the entry passes the criteria: every group holding a choice must be
// met by one of its choices; tags by whole word, companies as a substring of
// the name, sizes by the class of the entry's first size label (entries
// without sizes pass that group).
bool model_matches_filter(const ModelRecord &model, const FilterCriteria &criteria);
