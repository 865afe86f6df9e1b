/*
 * Converts the compiled-in UTF-16 table into a list of records on the first call of models(), and
 * derives the distinct logo paths from that list.
 */
#include "core/catalogue/models_data.h"

namespace {

QString text(const char16_t *raw)
{
    return raw ? QString::fromUtf16(raw) : QString();
}

// The array's length is deduced from its type, so tags and sizes share this code; unused null
// slots are skipped and leave no empty strings.
template<std::size_t N>
QStringList words(const char16_t *const (&raw)[N])
{
    QStringList out;
    for (const char16_t *word : raw) {
        if (word)
            out.append(text(word));
    }
    return out;
}

QList<ModelRecord> build()
{
    QList<ModelRecord> list;
    list.reserve(qsizetype(models_catalogue::RAW_MODEL_COUNT));
    for (std::size_t i = 0; i < models_catalogue::RAW_MODEL_COUNT; ++i) {
        const auto &raw = models_catalogue::RAW_MODELS[i];
        list.append(ModelRecord{text(raw.name), text(raw.icon), text(raw.description), words(raw.tags),
                                words(raw.sizes)});
    }
    return list;
}

} // namespace

const QList<ModelRecord> &models()
{
    // Initialised once even when threads race to the first call; the reference returned stays
    // valid until static objects are destroyed.
    static const QList<ModelRecord> catalogue = build();
    return catalogue;
}

QStringList model_logo_paths()
{
    QStringList paths;
    for (const ModelRecord &model : models()) {
        if (!paths.contains(model.icon))
            paths.append(model.icon);
    }
    return paths;
}
