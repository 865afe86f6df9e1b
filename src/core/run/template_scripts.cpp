#include "core/run/template_scripts.h"

#include <QFile>

namespace {

const QString SCRIPTS_DIR = QStringLiteral(":/quorvel/templates");

// "CSV Reader" -> "csv_reader.py": the names are plain words, so this is one to one.
QString file_name_of(const QString &template_name)
{
    return template_name.trimmed().toLower().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".py");
}

} // namespace

QString node_template_script(const QString &template_name)
{
    if (template_name.trimmed().isEmpty())
        return {};
    QFile file(SCRIPTS_DIR + QLatin1Char('/') + file_name_of(template_name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
