// Automation files: listing, names, the editor's creation and completion, and
// the library's create / rename / duplicate / delete file work.
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString dir_path() { return AUTOMATIONS_DIR(); }
QString file_in_dir(const QString &file_name) { return QDir(dir_path()).filePath(file_name); }

// QVERIFY2 returns only from this helper when the open fails: the test is marked failed, but the
// calling test function runs on. WriteOnly truncates, so a second call with the same name replaces
// the earlier content, and the bytes reach the disk when the QFile is destroyed at the end of the
// call.
void put(const QString &file_name, const QByteArray &bytes)
{
    QFile file(file_in_dir(file_name));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

void make_fifo(const QString &file_name)
{
    QVERIFY(::mkfifo(QFile::encodeName(file_in_dir(file_name)).constData(), 0644) == 0);
}

// A file that cannot be opened gives the text "<missing>" rather than an empty array, so a
// comparison tells an absent file from an empty one. Do not call it on a FIFO: opening one for
// reading waits until a writer appears.
QByteArray bytes_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QStringList dir_listing()
{
    // System is needed to see FIFOs and links to devices, and Hidden to see dot files. Without
    // them a stray file could escape the before-and-after comparisons that the failure tests make
    // with this listing.
    return QDir(dir_path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The file written under the automations directory's parent by an escaping name.
QString escape_target() { return QDir(APP_DATA_DIR()).filePath(QStringLiteral("escape.json")); }

// The indentation here is four spaces, the form that rename and duplicate write, whereas the
// editor's loading completes files with two. The failure tests compare against these exact bytes
// to show that a source file was left alone.
const QByteArray GRAPH_4 = "{\n    \"nodes\": [],\n    \"connections\": []\n}";

} // namespace

// Qt Test runs init() before each row of each test, so every row starts from an empty automations
// directory and sets up its own files. A slot ending in _data feeds the slot of the same name
// without the ending; the two must agree on column names and types, because QFETCH looks the
// columns up by name at run time.
class TestAutomationFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void listing_data();
    void listing();

    void code_point_order_data();
    void code_point_order();
    void duplicate_proposal_data();
    void duplicate_proposal();
    void name_problems_data();
    void name_problems();

    void editor_load_data();
    void editor_load();
    void editor_load_creates_missing_directory();
    void editor_load_refuses_unusable_name();
    void editor_load_refuses_non_regular_file_data();
    void editor_load_refuses_non_regular_file();
    void editor_load_leaves_read_only_file();

    void create_writes_empty_object();
    void create_refusals_data();
    void create_refusals();

    void rename_data();
    void rename();
    void rename_in_place_when_same_file();
    void rename_failures_data();
    void rename_failures();

    void duplicate_data();
    void duplicate();
    void duplicate_failures_data();
    void duplicate_failures();

    void delete_file();
    void delete_failures_data();
    void delete_failures();

    void stale_save_temporaries_are_removed();
};

// When this check fails, Qt Test runs none of the test functions. That matters because init()
// deletes the whole data directory, which would otherwise be that of the user running the tests.
void TestAutomationFile::initTestCase()
{
    // The data directories follow HOME, read once per process: it must be the test's own.
    QVERIFY(AUTOMATIONS_DIR().startsWith(test_home()));
}

void TestAutomationFile::init()
{
    // The parent directory is cleared, not just the automations directory, because some tests
    // place or look for files there, such as the target of an escaping name. A leftover from one
    // row would otherwise decide the result of the next.
    QDir(APP_DATA_DIR()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_path()));
}

// ---- Listing ----

void TestAutomationFile::listing_data()
{
    QTest::addColumn<bool>("dir_exists");
    // file name -> contents; a QString value "<dir>" makes a directory, "<fifo>" a FIFO, any other a symbolic link to it
    QTest::addColumn<QVariantMap>("files");
    // The names are compared in exact order and number, so a file that must be skipped is tested
    // by its absence from this list.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("missing directory") << false << QVariantMap{} << QStringList{};
    QTest::newRow("empty directory") << true << QVariantMap{} << QStringList{};
    // "Gamma" comes from the name member of b.json, while the other two fall back to the file
    // stem. Capital letters sort first, as 'Z' is 0x5A and 'a' is 0x61, so "Zeta" precedes
    // "alpha".
    QTest::newRow("order, name member, array and broken files skipped")
        << true
        << QVariantMap{{"Zeta.json", QByteArray("{}")},
                       {"alpha.json", QByteArray("{\"nodes\": []}")},
                       {"b.json", QByteArray("{\"name\": \"Gamma\"}")},
                       {"list.json", QByteArray("[1, 2]")},
                       {"broken.json", QByteArray("{\"nodes\": [")}}
        << QStringList{"Gamma", "Zeta", "alpha"};
    QTest::newRow("other top levels and empty files skipped")
        << true
        << QVariantMap{{"s.json", QByteArray("\"text\"")},
                       {"n.json", QByteArray("3")},
                       {"null.json", QByteArray("null")},
                       {"empty.json", QByteArray()},
                       {"ok.json", QByteArray("{}")}}
        << QStringList{"ok"};
    // A name of the wrong type does not make the file unusable: it stays listed under its stem,
    // unlike the files above whose top level is not an object.
    QTest::newRow("name that is not text gives the stem")
        << true
        << QVariantMap{{"n.json", QByteArray("{\"name\": 5}")},
                       {"o.json", QByteArray("{\"name\": null}")},
                       {"p.json", QByteArray("{\"name\": [\"x\"]}")}}
        << QStringList{"n", "o", "p"};
    QTest::newRow("only the top-level name counts")
        << true
        << QVariantMap{{"n.json", QByteArray("{\"nodes\": [{\"name\": \"Inner\"}], \"x\": {\"name\": \"Deep\"}}")},
                       {"m.json", QByteArray("[{\"name\": \"InArray\"}]")}}
        << QStringList{"n"};
    // In s.json the text follows the number, so "Last" is used. In t.json the later value is an
    // object, which is not text, so the earlier "First" is dropped as well and the stem "t"
    // remains.
    QTest::newRow("a repeated name counts with its last value")
        << true
        << QVariantMap{{"s.json", QByteArray("{\"name\": 1, \"name\": \"Last\"}")},
                       {"t.json", QByteArray("{\"name\": \"First\", \"name\": {\"a\": 1}}")}}
        << QStringList{"Last", "t"};
    // The byte 0xFF cannot occur in UTF-8, so utf.json is refused as a whole. In escaped.json the
    // doubled backslash puts a JSON escape into the file, and the listing must return the decoded
    // letter.
    QTest::newRow("trailing text and invalid UTF-8 skipped")
        << true
        << QVariantMap{{"trail.json", QByteArray("{} {}")},
                       {"utf.json", QByteArray("{\"name\": \"\xff\"}")},
                       {"escaped.json", QByteArray("{\"name\": \"Caf\\u00e9\"}")}}
        << QStringList{QStringLiteral("Caf\u00e9")};
    // One "x" comes from a name member and the other from a stem. The listing does not merge them,
    // so a name in it need not identify a single file.
    QTest::newRow("equal names are all kept")
        << true << QVariantMap{{"a.json", QByteArray("{\"name\": \"x\"}")}, {"x.json", QByteArray("{}")}}
        << QStringList{"x", "x"};
    // The suffix match is case-sensitive, which leaves out upper.JSON. A directory is left out
    // despite its fitting name, while a leading dot hides nothing here.
    QTest::newRow("only *.json files, directly in the directory")
        << true
        << QVariantMap{{"notes.txt", QByteArray("{}")},
                       {"upper.JSON", QByteArray("{}")},
                       {"folder.json", QString("<dir>")},
                       {".hidden.json", QByteArray("{}")},
                       {"real.json", QByteArray("{}")}}
        << QStringList{".hidden", "real"};
    // The emoji is stored in UTF-16 as the pair D83D DE00. Sorting by 16-bit units would put it
    // before U+FF5E, because D83D is smaller than FF5E; by code point 1F600 comes last.
    QTest::newRow("code point order beyond the BMP")
        << true
        << QVariantMap{{"a.json", QByteArray("{\"name\": \"\\ud83d\\ude00\"}")},
                       {"b.json", QByteArray("{\"name\": \"\\uff5e\"}")},
                       {"c.json", QByteArray("{\"name\": \"\\u00e9\"}")}}
        << QStringList{QStringLiteral("\u00e9"), QStringLiteral("\uff5e"), QString::fromUcs4(U"\U0001F600")};
    // A crafted file must not bring the listing (and so the start-up) down.
    QTest::newRow("deeply nested, unterminated, skipped")
        << true << QVariantMap{{"deep.json", QByteArray(1000000, '[')}, {"ok.json", QByteArray("{}")}}
        << QStringList{"ok"};
    // Listed exactly when the editor's reader opens it: nesting up to its limit.
    const auto nested = [](int levels, const char *name) {
        // The enclosing object is a nesting level of its own, so n arrays give a depth of n + 1.
        // The name stands after the arrays, so a reader finds it only after getting through all of
        // them.
        return QByteArray("{\"x\": ") + QByteArray(levels, '[') + QByteArray(levels, ']') + QByteArray(", \"name\": \"")
               + name + QByteArray("\"}");
    };
    // JSON_MAX_DEPTH - 1 arrays plus the object reach the limit exactly. The next row adds a
    // single array to go past it, so the two together pin the boundary on both sides.
    QTest::newRow("nested to the reader's limit, listed")
        << true << QVariantMap{{"edge.json", nested(int(JSON_MAX_DEPTH) - 1, "Edge")}} << QStringList{"Edge"};
    QTest::newRow("nested past the reader's limit, skipped")
        << true
        << QVariantMap{{"past.json", nested(int(JSON_MAX_DEPTH), "Past")},
                       {"deep.json", nested(300000, "Deep")},
                       {"ok.json", QByteArray("{}")}}
        << QStringList{"ok"};
    // Neither blocks nor reads for ever: the main window must appear.
    QTest::newRow("FIFO and endless device skipped")
        << true
        << QVariantMap{{"pipe.json", QString("<fifo>")},
                       {"zero.json", QString("/dev/zero")},
                       {"ok.json", QByteArray("{}")}}
        << QStringList{"ok"};
    // Standard JSON has neither value. A stricter parser would reject this file and the automation
    // would vanish from the list.
    QTest::newRow("NaN and Infinity are valid JSON here")
        << true << QVariantMap{{"nan.json", QByteArray("{\"x\": NaN, \"y\": -Infinity}")}} << QStringList{"nan"};
}

void TestAutomationFile::listing()
{
    QFETCH(bool, dir_exists);
    QFETCH(QVariantMap, files);
    QFETCH(QStringList, expected);

    // init() has already made the directory, so the row for a missing one has to take it away
    // again.
    if (!dir_exists)
        QVERIFY(QDir(dir_path()).removeRecursively());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The two markers must be tested before the general QString branch, which would otherwise
        // create links pointing to "<dir>" or "<fifo>". File contents are QByteArray values and
        // reach the last branch.
        if (it.value() == QString("<dir>"))
            QVERIFY(QDir(dir_path()).mkdir(it.key()));
        else if (it.value() == QString("<fifo>"))
            make_fifo(it.key());
        else if (it.value().typeId() == QMetaType::QString)
            QVERIFY(QFile::link(it.value().toString(), file_in_dir(it.key())));
        else
            put(it.key(), it.value().toByteArray());
    }
    QCOMPARE(list_automation_names(), expected);
}

void TestAutomationFile::code_point_order_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    QTest::newRow("capital before small") << "Zeta" << "alpha" << true;
    QTest::newRow("prefix first") << "abc" << "abcd" << true;
    // Equal strings must not count as less in either direction; sorting relies on such a strict
    // order.
    QTest::newRow("equal") << "same" << "same" << false;
    QTest::newRow("astral after U+FF5E") << QStringLiteral("\uff5e") << QString::fromUcs4(U"\U0001F600") << true;
    // U+10000 is stored as D800 DC00, so comparing 16-bit units would call it smaller than U+E000.
    // The expected false holds only for a comparison of whole code points.
    QTest::newRow("astral not before U+E000") << QString::fromUcs4(U"\U00010000") << QStringLiteral("\ue000")
                                              << false;
}

void TestAutomationFile::code_point_order()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(code_point_less(a, b), less);
}

void TestAutomationFile::duplicate_proposal_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("expected");

    // The first proposal carries no number, and counting then starts at 2, so there is no "Report
    // Copy 1".
    QTest::newRow("free") << QStringList{"Report"} << "Report Copy";
    QTest::newRow("Copy taken") << QStringList{"Report", "Report Copy"} << "Report Copy 2";
    QTest::newRow("Copy and Copy 2 taken") << QStringList{"Report Copy", "Report", "Report Copy 2"}
                                           << "Report Copy 3";
    // The first free proposal is taken, not one past the highest number: "Report Copy" is free
    // here although "Report Copy 2" is in use.
    QTest::newRow("only Copy 2 taken") << QStringList{"Report Copy 2"} << "Report Copy";
    QTest::newRow("letter case counts") << QStringList{"report copy"} << "Report Copy";
}

void TestAutomationFile::duplicate_proposal()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, expected);
    QCOMPARE(propose_duplicate_name(QStringLiteral("Report"), listed), expected);
}

void TestAutomationFile::name_problems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("problem");
    using P = AutomationNameProblem;

    QTest::newRow("plain") << "Demo" << int(P::None);
    QTest::newRow("spaces inside") << "My Flow 2" << int(P::None);
    QTest::newRow("dots inside") << "v1.2" << int(P::None);
    QTest::newRow("leading dot") << ".hidden" << int(P::None);
    // Only the exact names "." and ".." stand for directories. Three dots make an ordinary file
    // name, so a check for names made up of dots would refuse too much.
    QTest::newRow("three dots") << "..." << int(P::None);
    QTest::newRow("non-ASCII") << QStringLiteral("Caf\u00e9 \u540d\u524d") << int(P::None);
    QTest::newRow("empty") << "" << int(P::Empty);
    // Spaces inside a name are accepted, as in "My Flow 2", but a name of nothing but spaces is
    // reported as Empty.
    QTest::newRow("blank") << "   " << int(P::Empty);
    QTest::newRow("slash") << "a/b" << int(P::PathSeparator);
    // The separator is what gets reported, although the name also begins with two dots. The
    // rename, duplicate and delete tests expect the matching message text for this same name.
    QTest::newRow("escape upwards") << "../escape" << int(P::PathSeparator);
    QTest::newRow("absolute") << "/tmp/x" << int(P::PathSeparator);
    QTest::newRow("backslash") << "a\\b" << int(P::PathSeparator);
    QTest::newRow("dot") << "." << int(P::DotName);
    QTest::newRow("dot dot") << ".." << int(P::DotName);
    QTest::newRow("line break") << "a\nb" << int(P::ControlCharacter);
    QTest::newRow("tab") << "a\tb" << int(P::ControlCharacter);
    // The string is joined from pieces because a plain char literal converted to QString would end
    // at the NUL, leaving the valid name "a".
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << int(P::ControlCharacter);
    // DEL is 0x7F and lies outside the control range below 0x20, as does U+0085 in the next row. A
    // test for small values alone would let both through.
    QTest::newRow("DEL") << "a\x7f" << int(P::ControlCharacter);
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << int(P::ControlCharacter);
}

void TestAutomationFile::name_problems()
{
    QFETCH(QString, name);
    QFETCH(int, problem);
    const AutomationNameProblem found = automation_name_problem(name);
    QCOMPARE(int(found), problem);
    // Both comparisons work in two directions: a usable name must have no problem text and must
    // have a path, and an unusable one the reverse. Callers can therefore treat an empty path as a
    // refusal.
    QCOMPARE(automation_name_problem_text(found).isEmpty(), problem == int(AutomationNameProblem::None));
    // An unusable name has no file path at all.
    QCOMPARE(automation_file_path(name).isEmpty(), problem != int(AutomationNameProblem::None));
}

// ---- The editor's loading ----

void TestAutomationFile::editor_load_data()
{
    // The marker is needed because an empty array already means an existing file of zero bytes.
    // Those cases differ: a missing file is created, whereas an empty one is an error and stays
    // empty.
    QTest::addColumn<QByteArray>("initial"); // "<none>": no file
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("after");   // expected file bytes afterwards
    QTest::addColumn<QStringList>("keys");   // members of the loaded object, in order

    const QByteArray graph2 = "{\n  \"nodes\": [],\n  \"connections\": []\n}";
    QTest::newRow("missing file is created") << QByteArray("<none>") << true << graph2
                                             << QStringList{"nodes", "connections"};
    QTest::newRow("empty object is completed") << QByteArray("{}") << true << graph2
                                               << QStringList{"nodes", "connections"};
    // Members already present keep their order and the missing lists go to the end. The result is
    // laid out anew with two-space indentation, whatever the spacing was before.
    QTest::newRow("name kept, lists appended after it")
        << QByteArray("{\"name\": \"Demo\"}") << true
        << QByteArray("{\n  \"name\": \"Demo\",\n  \"nodes\": [],\n  \"connections\": []\n}")
        << QStringList{"name", "nodes", "connections"};
    QTest::newRow("only connections missing")
        << QByteArray("{\"nodes\": [{\"id\": \"n\", \"position\": [1.5, -2]}]}") << true
        << QByteArray("{\n  \"nodes\": [\n    {\n      \"id\": \"n\",\n      \"position\": [\n        1.5,\n"
                      "        -2\n      ]\n    }\n  ],\n  \"connections\": []\n}")
        << QStringList{"nodes", "connections"};
    // The compact form and the double space before "name" would be lost in any rewrite, so equal
    // bytes show that a file which has both lists is not written at all.
    QTest::newRow("complete file with name is not rewritten")
        << QByteArray("{\"connections\":[],  \"name\":\"X\",\"nodes\":[]}") << true
        << QByteArray("{\"connections\":[],  \"name\":\"X\",\"nodes\":[]}")
        << QStringList{"connections", "name", "nodes"};
    // The stored file has 602 bytes and the completed one 38. If the new text were written over
    // the old without cutting the file, spaces and a second closing brace would remain and make it
    // invalid.
    QTest::newRow("completed file is cut to its new length")
        << (QByteArray("{") + QByteArray(600, ' ') + QByteArray("}")) << true << graph2
        << QStringList{"nodes", "connections"};
    // The two UTF-8 bytes C3 A9 come back as the six ASCII characters of a JSON escape. The text
    // means the same, but the bytes on disk change once the file is completed.
    QTest::newRow("non-ASCII text written as escapes")
        << QByteArray("{\"name\": \"Caf\xc3\xa9\"}") << true
        << QByteArray("{\n  \"name\": \"Caf\\u00e9\",\n  \"nodes\": [],\n  \"connections\": []\n}")
        << QStringList{"name", "nodes", "connections"};
    QTest::newRow("broken JSON untouched") << QByteArray("{\"nodes\": [") << false << QByteArray("{\"nodes\": [")
                                           << QStringList{};
    QTest::newRow("array untouched") << QByteArray("[]") << false << QByteArray("[]") << QStringList{};
    QTest::newRow("number untouched") << QByteArray("42") << false << QByteArray("42") << QStringList{};
    QTest::newRow("empty file untouched") << QByteArray("") << false << QByteArray("") << QStringList{};
}

void TestAutomationFile::editor_load()
{
    QFETCH(QByteArray, initial);
    QFETCH(bool, ok);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, keys);

    if (initial != "<none>")
        put(QStringLiteral("Flow.json"), initial);
    const EditorLoadResult result = load_automation_for_editor(QStringLiteral("Flow"));
    QCOMPARE(result.ok, ok);
    // The error text is empty exactly when loading succeeded, so every refusal must bring a
    // message.
    QCOMPARE(result.error.isEmpty(), ok);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Flow.json"))), after);
    QCOMPARE(result.data.keys(), keys);
    if (ok) {
        QVERIFY(result.data.value(QStringLiteral("nodes")).is_array());
        QVERIFY(result.data.value(QStringLiteral("connections")).is_array());
    }
    // No stray temporary files are left beside it.
    QCOMPARE(dir_listing(), QStringList{QStringLiteral("Flow.json")});
}

void TestAutomationFile::editor_load_creates_missing_directory()
{
    // This removes the parent as well as the automations directory that init() made, so loading
    // has to create more than one level.
    QVERIFY(QDir(APP_DATA_DIR()).removeRecursively());
    const EditorLoadResult result = load_automation_for_editor(QStringLiteral("Fresh"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Fresh.json"))),
             QByteArray("{\n  \"nodes\": [],\n  \"connections\": []\n}"));
}

void TestAutomationFile::editor_load_refuses_unusable_name()
{
    const EditorLoadResult result = load_automation_for_editor(QStringLiteral("../escape"));
    QVERIFY(!result.ok);
    QVERIFY(result.error.contains(QLatin1String("../escape")));
    // Joined to the directory without a check, "../escape" would create this file one level up,
    // since loading creates files that are missing.
    QVERIFY(!QFileInfo::exists(escape_target()));
    QVERIFY(dir_listing().isEmpty());
}

void TestAutomationFile::editor_load_refuses_non_regular_file_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("directory") << "dir";
    QTest::newRow("link to an endless device") << "/dev/zero";
    QTest::newRow("link to a FIFO") << "link-fifo";
}

void TestAutomationFile::editor_load_refuses_non_regular_file()
{
    QFETCH(QString, kind);

    const QString path = file_in_dir(QStringLiteral("Flow.json"));
    const bool fifo = kind == "fifo";
    if (fifo) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
    } else if (kind == "dir") {
        QVERIFY(QDir(dir_path()).mkdir(QStringLiteral("Flow.json")));
    } else if (kind == "link-fifo") {
        // The pipe lies outside the automations directory, so the final listing contains nothing
        // but the link to it.
        const QString pipe = QDir(APP_DATA_DIR()).filePath(QStringLiteral("pipe"));
        QFile::remove(pipe);
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0644) == 0);
        QVERIFY(QFile::link(pipe, path));
    } else {
        QVERIFY(QFile::link(kind, path));
    }

    // Reading a FIFO would block for ever: it is refused without being opened.
    const EditorLoadResult result = load_automation_for_editor(QStringLiteral("Flow"));
    QVERIFY(!result.ok);
    // The message gives the path inside the automations directory even when that is a link, not
    // the place the link leads to.
    QCOMPARE(result.error, QStringLiteral("Not a regular file: ") + path);
    QCOMPARE(QFileInfo(path).isDir(), kind == "dir");
    QCOMPARE(dir_listing(), QStringList{QStringLiteral("Flow.json")});
}

void TestAutomationFile::editor_load_leaves_read_only_file()
{
    const QString path = file_in_dir(QStringLiteral("Flow.json"));
    put(QStringLiteral("Flow.json"), "{}");
    // The content "{}" lacks both lists, so loading must try to write the completed form. Without
    // the write permission that attempt fails, which is the case under test.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    {
        QFile probe(path);
        // Permission bits do not stop root, so the load would succeed and the checks below would
        // be wrong. ReadWrite does not truncate, so probing leaves the content as it is.
        if (probe.open(QIODevice::ReadWrite)) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QSKIP("This user may write read-only files (running as root)");
        }
    }
    const EditorLoadResult result = load_automation_for_editor(QStringLiteral("Flow"));
    // Write permission is restored before the checks, because a failing check returns at once and
    // would leave the file read-only.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(bytes_of(path), QByteArray("{}"));
}

// ---- New automation ----

void TestAutomationFile::create_writes_empty_object()
{
    QVERIFY(QDir(APP_DATA_DIR()).removeRecursively()); // the directory is made when missing
    QString error;
    QVERIFY2(create_automation_file(QStringLiteral("Demo"), &error), qPrintable(error));
    // A new automation is just an empty object. The two lists are added when the editor first
    // loads it, as the rows of editor_load show.
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Demo.json"))), QByteArray("{}"));
}

void TestAutomationFile::create_refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error_part");

    // The existing file carries the name "Other" inside, so the refusal depends on the file name
    // and not on the name that the listing would show.
    QTest::newRow("existing file") << "Taken" << "already exists";
    QTest::newRow("escaping name") << "../escape" << "cannot contain '/'";
    QTest::newRow("dot dot") << ".." << "cannot be '.' or '..'";
    QTest::newRow("control character") << "a\nb" << "control characters";
    QTest::newRow("empty") << "" << "cannot be empty";
}

void TestAutomationFile::create_refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, error_part);

    put(QStringLiteral("Taken.json"), "{\"name\": \"Other\"}");
    // The listing is taken just before the call and compared after it, so a temporary file left by
    // a refused creation would show up too.
    const QStringList before = dir_listing();
    QString error;
    QVERIFY(!create_automation_file(name, &error));
    QVERIFY2(error.contains(error_part), qPrintable(error));
    QCOMPARE(dir_listing(), before);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Taken.json"))), QByteArray("{\"name\": \"Other\"}"));
    QVERIFY(!QFileInfo::exists(escape_target()));
}

// ---- Rename ----

void TestAutomationFile::rename_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("name appended last") << QByteArray("{\"nodes\":[],\"connections\":[]}")
                                        << QByteArray("{\n    \"nodes\": [],\n    \"connections\": [],\n"
                                                      "    \"name\": \"New\"\n}");
    // Replacing keeps "name" in first place and leaves members unknown to the program, such as
    // "extra", in the file. Only a file without a name gets it appended at the end.
    QTest::newRow("existing name replaced in place")
        << QByteArray("{\"name\": \"Old\", \"nodes\": [], \"extra\": {\"k\": 1}}")
        << QByteArray("{\n    \"name\": \"New\",\n    \"nodes\": [],\n    \"extra\": {\n        \"k\": 1\n    }\n}");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{\n    \"name\": \"New\"\n}");
}

void TestAutomationFile::rename()
{
    QFETCH(QByteArray, initial);
    QFETCH(QByteArray, expected);

    put(QStringLiteral("Old.json"), initial);
    QString error;
    QVERIFY2(rename_automation_file(QStringLiteral("Old"), QStringLiteral("New"), &error), qPrintable(error));
    // The single entry shows two things at once: the old file is gone and no temporary file has
    // stayed behind.
    QCOMPARE(dir_listing(), QStringList{QStringLiteral("New.json")});
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("New.json"))), expected);
}

void TestAutomationFile::rename_in_place_when_same_file()
{
    // Where letter case is ignored, "flow.json" and "Flow.json" are one file.
    // A second link to the same file stands in for that here.
    put(QStringLiteral("flow.json"), GRAPH_4);
    QVERIFY(::link(QFile::encodeName(file_in_dir(QStringLiteral("flow.json"))).constData(),
                   QFile::encodeName(file_in_dir(QStringLiteral("Flow.json"))).constData())
            == 0);
    // This confirms the premise of the test. If the two paths did not count as one file, the
    // rename below would meet an existing target and be refused, as in the "target file exists"
    // row.
    QVERIFY(same_file(file_in_dir(QStringLiteral("flow.json")), file_in_dir(QStringLiteral("Flow.json"))));

    QString error;
    // An ordinary rename deletes the old file after writing the new one. When both spellings are
    // one file, that deletion would destroy the automation just written, so it must be left out.
    QVERIFY2(rename_automation_file(QStringLiteral("flow"), QStringLiteral("Flow"), &error), qPrintable(error));
    // Rewritten under the new spelling, and the old spelling was not deleted.
    QVERIFY(QFileInfo::exists(file_in_dir(QStringLiteral("flow.json"))));
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Flow.json"))),
             QByteArray("{\n    \"nodes\": [],\n    \"connections\": [],\n    \"name\": \"Flow\"\n}"));
}

void TestAutomationFile::rename_failures_data()
{
    QTest::addColumn<QString>("old_name");
    QTest::addColumn<QString>("new_name");
    QTest::addColumn<QString>("error_part");

    QTest::newRow("old file missing") << "Gone" << "New" << "Automation file not found: " + file_in_dir("Gone.json");
    // An empty error part is contained in any text. For this row and the one with the overlong
    // name, the test therefore asks only for some message, not for a certain wording.
    QTest::newRow("old file broken") << "Broken" << "New" << "";
    QTest::newRow("old file is an array") << "List" << "New" << "not a JSON object";
    QTest::newRow("old file is a FIFO") << "Pipe" << "New" << "Not a regular file: " + file_in_dir("Pipe.json");
    QTest::newRow("target file exists") << "Old" << "Other" << "already exists";
    QTest::newRow("new name escapes") << "Old" << "../escape" << "cannot contain '/'";
    QTest::newRow("old name escapes") << "../escape" << "New" << "cannot contain '/'";
    // With ".json" the file name has 305 characters, more than the 255 bytes common file systems
    // allow. The name passes the character checks, so the failure comes when writing, and the old
    // file must still be there afterwards.
    QTest::newRow("new name too long for the file system") << "Old" << QString(300, QLatin1Char('x')) << "";
}

void TestAutomationFile::rename_failures()
{
    QFETCH(QString, old_name);
    QFETCH(QString, new_name);
    QFETCH(QString, error_part);

    put(QStringLiteral("Old.json"), GRAPH_4);
    put(QStringLiteral("Other.json"), "{\"name\": \"Listed elsewhere\"}");
    put(QStringLiteral("Broken.json"), "{\"nodes\": [");
    put(QStringLiteral("List.json"), "[]");
    make_fifo(QStringLiteral("Pipe.json"));
    // A real file at the escape target makes the row with the escaping old name meaningful:
    // following that path would succeed, so the refusal has to come from the name check. Its
    // content also reveals an overwrite by an escaping new name.
    QVERIFY(write_file_atomic(escape_target(), "{}"));
    const QStringList before = dir_listing();

    QString error;
    QVERIFY(!rename_automation_file(old_name, new_name, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(error_part), qPrintable(error));
    // Nothing changed: no file written, replaced or deleted, inside or outside.
    QCOMPARE(dir_listing(), before);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Old.json"))), GRAPH_4);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Other.json"))), QByteArray("{\"name\": \"Listed elsewhere\"}"));
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Broken.json"))), QByteArray("{\"nodes\": ["));
    QCOMPARE(bytes_of(escape_target()), QByteArray("{}"));
}

// ---- Duplicate ----

void TestAutomationFile::duplicate_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("name appended") << QByteArray("{\"nodes\": [], \"connections\": []}")
                                   << QByteArray("{\n    \"nodes\": [],\n    \"connections\": [],\n"
                                                 "    \"name\": \"Report Copy\"\n}");
    QTest::newRow("name replaced in place") << QByteArray("{\"name\": \"Report\", \"nodes\": []}")
                                            << QByteArray("{\n    \"name\": \"Report Copy\",\n    \"nodes\": []\n}");
}

void TestAutomationFile::duplicate()
{
    QFETCH(QByteArray, initial);
    QFETCH(QByteArray, expected);

    put(QStringLiteral("Report.json"), initial);
    QString error;
    QVERIFY2(duplicate_automation_file(QStringLiteral("Report"), QStringLiteral("Report Copy"), &error),
             qPrintable(error));
    // The source is compared byte for byte, so duplicating may not even reformat it. The new name
    // and the four-space layout appear in the copy alone.
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Report.json"))), initial);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Report Copy.json"))), expected);
}

void TestAutomationFile::duplicate_failures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error_part");

    QTest::newRow("source missing") << "Gone" << "New"
                                    << "Source automation file not found: " + file_in_dir("Gone.json");
    QTest::newRow("source broken") << "Broken" << "New" << "";
    QTest::newRow("source is a FIFO") << "Pipe" << "New" << "Not a regular file: " + file_in_dir("Pipe.json");
    // Reading /dev/zero gives no end of file, so the source must be refused by its kind before its
    // content is read.
    QTest::newRow("source links to an endless device") << "Zero" << "New" << "Not a regular file: " + file_in_dir("Zero.json");
    QTest::newRow("target exists") << "Report" << "Other" << "already exists";
    QTest::newRow("target escapes") << "Report" << "../escape" << "cannot contain '/'";
    QTest::newRow("target is dot dot") << "Report" << ".." << "cannot be '.' or '..'";
}

void TestAutomationFile::duplicate_failures()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, error_part);

    put(QStringLiteral("Report.json"), GRAPH_4);
    put(QStringLiteral("Other.json"), "{}");
    put(QStringLiteral("Broken.json"), "{");
    make_fifo(QStringLiteral("Pipe.json"));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file_in_dir(QStringLiteral("Zero.json"))));
    const QStringList before = dir_listing();

    QString error;
    QVERIFY(!duplicate_automation_file(source, target, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(error_part), qPrintable(error));
    QCOMPARE(dir_listing(), before);
    QCOMPARE(bytes_of(file_in_dir(QStringLiteral("Other.json"))), QByteArray("{}"));
    QVERIFY(!QFileInfo::exists(escape_target()));
    QVERIFY(!QFileInfo::exists(QDir(APP_DATA_DIR()).filePath(QStringLiteral(".json"))));
}

// ---- Delete ----

void TestAutomationFile::delete_file()
{
    put(QStringLiteral("Doomed.json"), GRAPH_4);
    put(QStringLiteral("Kept.json"), GRAPH_4);
    QString error;
    QVERIFY2(delete_automation_file(QStringLiteral("Doomed"), &error), qPrintable(error));
    QCOMPARE(dir_listing(), QStringList{QStringLiteral("Kept.json")});
}

void TestAutomationFile::delete_failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing") << "Gone" << "Automation file not found: " + file_in_dir("Gone.json");
    // The message is compared in full: the rejected name in quotes, then the reason. The doubled
    // backslash in the source stands for a single one in the text.
    QTest::newRow("escaping name")
        << "../escape" << "Invalid automation name '../escape': Automation name cannot contain '/' or '\\'.";
}

void TestAutomationFile::delete_failures()
{
    QFETCH(QString, name);
    QFETCH(QString, error);

    // The file exists, so a deletion that followed "../escape" would succeed and remove it. A
    // missing file would have made the refusal prove nothing.
    QVERIFY(write_file_atomic(escape_target(), "{}"));
    QString found;
    QVERIFY(!delete_automation_file(name, &found));
    QCOMPARE(found, error);
    QVERIFY(QFileInfo::exists(escape_target()));
}

// A save killed half-way may leave its temporary beside the automation; the
// next start removes it once it is a minute old, and nothing else.
void TestAutomationFile::stale_save_temporaries_are_removed()
{
    const QDateTime old_time = QDateTime::currentDateTime().addSecs(-3600);
    for (const char *name : {"Flow.json", "Flow.json.aB3dE9", "Flow.json.Xy7Zq1", "notes.json.tmp", "Other.json.k2Lm9P"})
        put(QString::fromLatin1(name), "{}");
    // Flow.json.Xy7Zq1 is absent from this list on purpose: it keeps its fresh time and stands for
    // a save that may still be under way.
    for (const char *name : {"Flow.json", "Flow.json.aB3dE9", "notes.json.tmp", "Other.json.k2Lm9P"}) {
        QFile file(file_in_dir(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    // The two removed are Flow.json.aB3dE9 and Other.json.k2Lm9P, the second although there is no
    // Other.json. The old notes.json.tmp stays because its ending is not of the six-character
    // form, and the old Flow.json because it is an automation itself.
    QCOMPARE(remove_stale_save_temporaries(), 2);
    QCOMPARE(dir_listing(), (QStringList{"Flow.json", "Flow.json.Xy7Zq1", "notes.json.tmp"}));
}

QTEST_GUILESS_MAIN(TestAutomationFile)
#include "tst_automation_file.moc"
