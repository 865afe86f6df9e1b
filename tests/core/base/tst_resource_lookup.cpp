// Where the programs find their resources: an installed tree, the build tree,
// a bundle, a project tree, and a clear error when there are none.
#include "core/base/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestResourceLookup : public QObject {
    Q_OBJECT
private slots:
    void lookup_data();
    void lookup();
    void build_tree_links_data();
    void build_tree_links();
    void missing_resources_data();
    void missing_resources();
    void this_build_finds_its_resources();
};

namespace {
// Makes each directory of dirs below root; "from -> to" makes a symbolic link
// at from pointing to to (both below root).
bool make_tree(const QString &root, const QStringList &dirs)
{
    for (const QString &entry : dirs) {
        const int arrow = entry.indexOf(" -> ");
        if (arrow < 0) {
            if (!QDir(root).mkpath(entry))
                return false;
            continue;
        }
        const QString from = root + "/" + entry.left(arrow);
        if (!QDir().mkpath(QFileInfo(from).absolutePath())
            || !QFile::link(root + "/" + entry.mid(arrow + 4), from))
            return false;
    }
    return true;
}
} // namespace

void TestResourceLookup::lookup_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QString>("exe_dir");
    QTest::addColumn<QString>("installed_relative");
    QTest::addColumn<QString>("expected");
    QTest::newRow("installed under a prefix")
        << QStringList{"usr/bin", "usr/share/quorvel/assets", "usr/share/quorvel/qss"} << "usr/bin" << ""
        << "usr/share/quorvel";
    // Staged into a folder inside a project tree: the staged copy, never the tree around it.
    QTest::newRow("installed tree inside a project tree")
        << QStringList{"proj/assets", "proj/qss", "proj/stage/usr/bin", "proj/stage/usr/share/quorvel/assets",
                       "proj/stage/usr/share/quorvel/qss"}
        << "proj/stage/usr/bin" << "" << "proj/stage/usr/share/quorvel";
    QTest::newRow("installed with other install directories")
        << QStringList{"opt/q/programs", "opt/q/data/quorvel/assets", "opt/q/data/quorvel/qss"} << "opt/q/programs"
        << "../data/quorvel" << "opt/q/data/quorvel";
    QTest::newRow("bundle with _internal first")
        << QStringList{"app/_internal/assets", "app/_internal/qss", "share/quorvel/assets", "share/quorvel/qss"}
        << "app" << "" << "app/_internal";
    QTest::newRow("flat copy beside the executable") << QStringList{"app/assets", "app/qss"} << "app" << "" << "app";
    QTest::newRow("project tree above an older build folder")
        << QStringList{"proj/assets", "proj/qss", "proj/build/bin"} << "proj/build/bin" << "" << "proj";
    // share/quorvel with assets but without qss is no resource folder: the search goes on.
    QTest::newRow("incomplete installed folder is passed over")
        << QStringList{"proj/assets", "proj/qss", "proj/build/bin", "proj/build/share/quorvel/assets"}
        << "proj/build/bin" << "" << "proj";
}

void TestResourceLookup::lookup()
{
    QFETCH(QStringList, dirs);
    QFETCH(QString, exe_dir);
    QFETCH(QString, installed_relative);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(make_tree(root, dirs));
    const ResourceBaseLookup found = locate_resource_base(root + "/" + exe_dir, installed_relative);
    QVERIFY2(found.found, qPrintable(found.error()));
    QCOMPARE(found.base, root + "/" + expected);
    QCOMPARE(found.error(), QString());
    if (installed_relative.isEmpty())
        QCOMPARE(find_resource_base(root + "/" + exe_dir), root + "/" + expected);
}

void TestResourceLookup::build_tree_links_data()
{
    QTest::addColumn<QString>("build_dir");
    QTest::newRow("build folder inside the source tree") << "src/build";
    QTest::newRow("build folder elsewhere") << "elsewhere/build";
}

// The build tree's share/quorvel links to the source tree's folders: the
// executable finds it the way an installed one finds its own, and the files
// it names are the source tree's.
void TestResourceLookup::build_tree_links()
{
    QFETCH(QString, build_dir);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(make_tree(root, {"src/assets/icons", "src/qss", build_dir + "/bin",
                             build_dir + "/share/quorvel/assets -> src/assets",
                             build_dir + "/share/quorvel/qss -> src/qss"}));
    QFile sheet(root + "/src/qss/dark.qss");
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.close();
    const ResourceBaseLookup found = locate_resource_base(root + "/" + build_dir + "/bin");
    QVERIFY(found.found);
    QCOMPARE(found.base, root + "/" + build_dir + "/share/quorvel");
    QCOMPARE(QFileInfo(found.base + "/qss/dark.qss").canonicalFilePath(), root + "/src/qss/dark.qss");
}

void TestResourceLookup::missing_resources_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QString>("exe_dir");
    QTest::addColumn<QString>("expected_base");
    QTest::addColumn<QStringList>("searched");
    QTest::newRow("installed without its share folder")
        << QStringList{"usr/bin"} << "usr/bin" << "usr/share/quorvel"
        << QStringList{"usr/share/quorvel", "usr/bin", "usr"};
    QTest::newRow("share folder without qss")
        << QStringList{"usr/bin", "usr/share/quorvel/assets"} << "usr/bin" << "usr/share/quorvel"
        << QStringList{"usr/share/quorvel", "usr/bin", "usr"};
    QTest::newRow("empty bundle folder") << QStringList{"app/_internal"} << "app" << "app/_internal"
                                         << QStringList{"app/_internal"};
}

void TestResourceLookup::missing_resources()
{
    QFETCH(QStringList, dirs);
    QFETCH(QString, exe_dir);
    QFETCH(QString, expected_base);
    QFETCH(QStringList, searched);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(make_tree(root, dirs));
    const ResourceBaseLookup found = locate_resource_base(root + "/" + exe_dir);
    QVERIFY(!found.found);
    // Paths still point where the program expects the files, so a message
    // about one of them names the right place.
    QCOMPARE(found.base, root + "/" + expected_base);
    for (int i = 0; i < searched.size(); ++i)
        QCOMPARE(found.searched.value(i), root + "/" + searched.at(i));
    const QString error = found.error();
    QVERIFY2(error.startsWith("Error: resources not found (the folders assets/ and qss/)"), qPrintable(error));
    for (const QString &dir : std::as_const(found.searched))
        QVERIFY2(error.contains(dir), qPrintable(dir + " not named in: " + error));
}

// The test executables sit in the build tree's bin folder, like the programs.
void TestResourceLookup::this_build_finds_its_resources()
{
    QCOMPARE(resource_base_error(), QString());
    QVERIFY(report_missing_resources());
    QCOMPARE(resource_base(), QDir(QCoreApplication::applicationDirPath() + "/../share/quorvel").canonicalPath());
    QVERIFY(QFileInfo(resource_path("qss/dark.qss")).isFile());
    QVERIFY(QFileInfo(resource_path("assets/fonts/Poppins-Regular.ttf")).isFile());
}

QTEST_GUILESS_MAIN(TestResourceLookup)
#include "tst_resource_lookup.moc"
