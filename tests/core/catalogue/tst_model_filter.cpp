// The compiled-in catalogue and the filter test of the browse window.
#include "core/base/app_paths.h"
#include "core/catalogue/model_filter.h"
#include "core/catalogue/models_data.h"

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

namespace {

QSet<QString> words(const QString &spaced)
{
    const QStringList list = spaced.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

QStringList passing(const FilterCriteria &criteria)
{
    QStringList names;
    for (const ModelRecord &model : models())
        if (model_matches_filter(model, criteria))
            names.append(model.name);
    return names;
}

} // namespace

class TestModelFilter : public QObject
{
    Q_OBJECT

private slots:
    void catalogue_integrity()
    {
        const QList<ModelRecord> &list = models();
        QCOMPARE(list.size(), 175);
        QCOMPARE(&models(), &list); // built once
        static const QRegularExpression name_form(QStringLiteral("^[a-z0-9.-]+$"));
        QSet<QString> names;
        int untagged = 0;
        int non_ascii = 0;
        for (const ModelRecord &m : list) {
            QVERIFY2(name_form.match(m.name).hasMatch(), qPrintable(m.name));
            QVERIFY2(!names.contains(m.name), qPrintable(m.name));
            names.insert(m.name);
            QVERIFY2(m.icon.startsWith(u"assets/models_logo/"), qPrintable(m.icon));
            QVERIFY2(m.description.size() >= 35 && m.description.size() <= 185, qPrintable(m.name));
            QVERIFY(m.tags.size() <= 3 && m.sizes.size() <= 8);
            for (const QString &size : m.sizes)
                QVERIFY2(!size_class(size).isEmpty(), qPrintable(m.name + u' ' + size));
            untagged += m.tags.isEmpty();
            non_ascii += std::any_of(m.description.cbegin(), m.description.cend(),
                                     [](QChar c) { return c.unicode() > 0x7f; });
        }
        QCOMPARE(untagged, 75);
        QCOMPARE(non_ascii, 6);
        QCOMPARE(list.first().name, QStringLiteral("deepseek-r1"));
        QCOMPARE(list.first().sizes, (QStringList{"1.5b", "7b", "8b", "14b", "32b", "70b", "671b"}));
        QCOMPARE(list.at(46).name, QStringLiteral("llama4"));
        QCOMPARE(list.at(46).sizes, (QStringList{"16x17b", "128x17b"}));
        QCOMPARE(list.last().name, QStringLiteral("command-r7b-arabic"));
        QStringList without_sizes;
        for (const ModelRecord &m : list)
            if (m.sizes.isEmpty())
                without_sizes.append(m.name);
        QCOMPARE(without_sizes, (QStringList{"nomic-embed-text", "wizardlm", "llama-pro", "goliath"}));
        // Non-ASCII text survives the trip through the generated source.
        QVERIFY(list.at(2).description.startsWith(QStringLiteral("Google\u2019s Gemma 3")));
    }

    void every_logo_is_a_readable_image()
    {
        const QStringList logos = model_logo_paths();
        QCOMPARE(logos.size(), 36);
        for (const QString &logo : logos) {
            const QString path = resource_path(logo);
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QImageReader reader(path);
            QVERIFY2(reader.canRead(), qPrintable(path));
            QVERIFY(QByteArrayList({"png", "jpeg"}).contains(reader.format()));
        }
        QVERIFY(QFileInfo::exists(resource_path(QStringLiteral("assets/models_logo/SOURCES.md"))));
        QVERIFY(QFileInfo::exists(resource_path(QStringLiteral("assets/models_logo/LICENSE-lobehub-icons.txt"))));
    }

    void size_classes_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("klass");
        QTest::newRow("1m") << "1m" << "small";
        QTest::newRow("335m") << "335m" << "small";
        QTest::newRow("0.5b") << "0.5b" << "small";
        QTest::newRow("3.8b") << "3.8b" << "small";
        QTest::newRow("e2b") << "e2b" << "small";
        QTest::newRow("e4b") << "e4b" << "small";
        QTest::newRow("4b") << "4b" << "medium";
        QTest::newRow("4000m") << "4000m" << "medium";
        QTest::newRow("16b") << "16b" << "medium";
        QTest::newRow("19.9b") << "19.9b" << "medium";
        QTest::newRow("20b") << "20b" << "large";
        QTest::newRow("671b") << "671b" << "large";
        QTest::newRow("2x7b is 14") << "2x7b" << "medium";
        QTest::newRow("8x7b is 56") << "8x7b" << "large";
        QTest::newRow("16x17b") << "16x17b" << "large";
        QTest::newRow("latest has none") << "latest" << "";
        QTest::newRow("garbage has none") << "7bb" << "";
    }
    void size_classes()
    {
        QFETCH(QString, label);
        QFETCH(QString, klass);
        QCOMPARE(size_class(label), klass);
    }

    // (tags, companies, sizes) -> number of entries that pass, over the catalogue.
    void filter_counts_data()
    {
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("companies");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << "" << "" << "" << 175;
        const QList<std::pair<const char *, int>> tags{{"chat", 0},   {"instruct", 0}, {"code", 6},     {"fun", 0},
                                                       {"vision", 13}, {"tools", 41},   {"thinking", 3}, {"embedding", 9}};
        for (const auto &[tag, n] : tags)
            QTest::addRow("tag %s", tag) << tag << "" << "" << n;
        const QList<std::pair<const char *, int>> companies{{"deepseek", 7}, {"mistral", 11}, {"hermes", 5}, {"llama", 21},
                                                            {"phi", 17},     {"qwen", 8},     {"gemma", 6}};
        for (const auto &[company, n] : companies)
            QTest::addRow("company %s", company) << "" << company << "" << n;
        QTest::newRow("phi or gemma") << "" << "phi gemma" << "" << 23;
        QTest::newRow("vision or embedding") << "vision embedding" << "" << "" << 22;
        QTest::newRow("small") << "" << "" << "small" << 70;
        QTest::newRow("medium") << "" << "" << "medium" << 78;
        QTest::newRow("large") << "" << "" << "large" << 35;
        QTest::newRow("small or large") << "" << "" << "small large" << 101;
        QTest::newRow("every size") << "" << "" << "small medium large" << 175;
        QTest::newRow("unknown size word") << "" << "" << "huge" << 4; // only entries without sizes
        QTest::newRow("tools and large") << "tools" << "" << "large" << 16;
    }
    void filter_counts()
    {
        QFETCH(QString, tags);
        QFETCH(QString, companies);
        QFETCH(QString, sizes);
        QFETCH(int, count);
        FilterCriteria criteria;
        criteria.tags = words(tags);
        criteria.companies = words(companies);
        criteria.sizes = words(sizes);
        QCOMPARE(passing(criteria).size(), count);
    }

    void filter_selections()
    {
        FilterCriteria code;
        code.tags = {QStringLiteral("code")};
        const QStringList coders = passing(code);
        for (const char *name : {"dolphincoder", "phind-codellama", "yi-coder"})
            QVERIFY2(!coders.contains(QLatin1StringView(name)), name);

        FilterCriteria phi;
        phi.companies = {QStringLiteral("phi")};
        const QStringList phis = passing(phi);
        for (const char *name : {"dolphin3", "dolphin-mixtral", "dolphin-mistral", "dolphin-llama3", "tinydolphin",
                                 "dolphincoder", "dolphin-phi", "megadolphin", "phind-codellama"})
            QVERIFY2(phis.contains(QLatin1StringView(name)), name);

        FilterCriteria vision_llama;
        vision_llama.tags = {QStringLiteral("vision")};
        vision_llama.companies = {QStringLiteral("llama")};
        QCOMPARE(passing(vision_llama), (QStringList{"llama3.2-vision", "llava-llama3", "llama4"}));

        FilterCriteria thinking;
        thinking.tags = {QStringLiteral("thinking")};
        thinking.companies = {QStringLiteral("deepseek"), QStringLiteral("qwen")};
        QCOMPARE(passing(thinking), (QStringList{"deepseek-r1", "qwen3"}));
    }

    // Rules on hand-made entries: exact tags after lower-casing, no trimming,
    // entries without tags fail a tag choice, entries without sizes pass sizes.
    void filter_rules_data()
    {
        QTest::addColumn<QStringList>("entry_tags");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entry_sizes");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("companies");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<bool>("passes");
        QTest::newRow("tag lower-cased") << QStringList{"Vision"} << "x" << QStringList{} << "vision" << "" << "" << true;
        QTest::newRow("tag not trimmed") << QStringList{" vision"} << "x" << QStringList{} << "vision" << "" << "" << false;
        QTest::newRow("no tags fails") << QStringList{} << "x" << QStringList{} << "tools" << "" << "" << false;
        QTest::newRow("company upper name") << QStringList{} << "MyLlama" << QStringList{} << "" << "llama" << "" << true;
        QTest::newRow("empty name fails company") << QStringList{} << "" << QStringList{} << "" << "phi" << "" << false;
        QTest::newRow("first size decides") << QStringList{} << "x" << QStringList{"1b", "70b"} << "" << "" << "large"
                                            << false;
        QTest::newRow("no sizes pass") << QStringList{} << "x" << QStringList{} << "" << "" << "small" << true;
        QTest::newRow("all groups needed") << QStringList{"tools"} << "qwen9" << QStringList{"7b"} << "tools" << "qwen"
                                           << "small" << false;
    }
    void filter_rules()
    {
        QFETCH(QStringList, entry_tags);
        QFETCH(QString, name);
        QFETCH(QStringList, entry_sizes);
        QFETCH(QString, tags);
        QFETCH(QString, companies);
        QFETCH(QString, sizes);
        QFETCH(bool, passes);
        const ModelRecord entry{name, QString(), QString(), entry_tags, entry_sizes};
        FilterCriteria criteria;
        criteria.tags = words(tags);
        criteria.companies = words(companies);
        criteria.sizes = words(sizes);
        QCOMPARE(model_matches_filter(entry, criteria), passes);
    }

    void criteria_record()
    {
        FilterCriteria criteria;
        QVERIFY(criteria.is_empty());
        QCOMPARE(criteria.to_string(), QStringLiteral("FilterCriteria(tags=set(), companies=set(), sizes=set())"));
        criteria.tags = {QStringLiteral("vision"), QStringLiteral("code")};
        criteria.sizes = {QStringLiteral("small")};
        QVERIFY(!criteria.is_empty());
        QCOMPARE(criteria.to_string(),
                 QStringLiteral("FilterCriteria(tags={'code', 'vision'}, companies=set(), sizes={'small'})"));
        criteria.clear();
        QVERIFY(criteria.is_empty());
    }
};

QTEST_GUILESS_MAIN(TestModelFilter)
#include "tst_model_filter.moc"
