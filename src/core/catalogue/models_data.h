#pragma once
// The built-in model catalogue: 175 models of the Ollama library, in the
// order of the browse window's cards.

#include "core/catalogue/model_filter.h"

#include <QList>
#include <cstddef>

// The catalogue, built once on first use.
const QList<ModelRecord> &models();

// Every distinct logo path of the catalogue, in order of first use.
QStringList model_logo_paths();

namespace models_catalogue {

// One entry as compiled in (see the generated models_catalogue.cpp).
struct RawModelRecord
{
    const char16_t *name;
    const char16_t *icon;
    const char16_t *description;
    const char16_t *tags[3];
    const char16_t *sizes[8];
};

extern const RawModelRecord RAW_MODELS[];
extern const std::size_t RAW_MODEL_COUNT;

} // namespace models_catalogue
