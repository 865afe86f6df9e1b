// The node templates' scripts, each run through the node runner on a small
// fixture: files in a fresh folder, and a local stand-in for the web services,
// the Ollama server and an SMTP server. Each template works on good input and
// fails with its own clear message when what it needs is missing.

#include "core/base/json_value.h"
#include "core/run/node_runner.h"
#include "core/run/python_interpreter.h"
#include "core/run/template_scripts.h"
#include "core/run/warm_interpreter.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// Each name is both the key passed to node_template_script and the text its script must open with,
// so spelling and case have to match exactly. The list is kept by hand: a new template goes
// unchecked by every_template_has_its_script until it is added here.
const QStringList TEMPLATE_NAMES{
    "CSV Reader",  "JSON Parser",     "Data Filter",        "Data Merger",   "File Reader",   "File Writer",
    "Directory Scanner", "File Mover", "HTTP Request",      "Web Scraper",   "API Caller",    "HTML Parser",
    "Text Splitter", "Regex Matcher", "Text Combiner",      "Formatter",     "Ollama LLM",    "Image Generator",
    "Sentiment Analysis", "Classifier", "Email Sender",     "Slack Bot",     "SMS Sender",    "Discord Webhook",
};

bool write_text(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as the marker "<missing>", so a failed comparison shows that
// it was absent. An empty file still reads as empty bytes.
QByteArray read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// expected is contained in actual: objects key by key (recursively), anything else equal.
bool contains(const JsonValue &actual, const JsonValue &expected, QString *where, const QString &path = {})
{
    // Only objects are matched loosely. A list goes to the exact comparison below, so objects
    // inside a list must match whole: expecting [{"name": "x"}] fails against [{"name": "x",
    // "age": 1}]. An expected {} accepts whatever object comes, which the failing rows rely on.
    if (expected.is_object()) {
        if (!actual.is_object()) {
            *where = path + QStringLiteral(" is not an object");
            return false;
        }
        for (const auto &[key, value] : expected.as_object()) {
            const JsonValue *found = actual.as_object().find(key);
            // A key that is absent differs from a key holding null: the "regex none" row expects
            // "first": null and fails if the script leaves "first" out.
            if (!found) {
                *where = path + u'.' + key + QStringLiteral(" is missing");
                return false;
            }
            // The path grows by one key per level, so a mismatch deep inside is reported as, for
            // example, ".json.headers.X-Test". The innermost call fills where and the outer ones
            // pass it on untouched.
            if (!contains(*found, value, where, path + u'.' + key))
                return false;
        }
        return true;
    }
    // Comparing the serialized texts handles numbers, strings, null and whole lists in one step,
    // and the type counts: the string "36" does not equal the number 36.
    if (json_dump(actual) != json_dump(expected)) {
        *where = path + QStringLiteral(": ") + QString::fromUtf8(json_dump(actual)) + QStringLiteral(" != ")
                 + QString::fromUtf8(json_dump(expected));
        return false;
    }
    return true;
}

// The table of script_on_fixture, defined after the test class.
void add_fixture_rows();

} // namespace

// One server process and at most one warm interpreter serve the whole run, while the fixture
// folder is rebuilt before each test. A row travels from add_fixture_rows through fill, which puts
// in the real paths and ports, then through the node runner, and its outputs, standard error and
// files are compared with the filled expectations.
class TestTemplateScripts : public QObject {
    Q_OBJECT

    QProcess server;
    // The ports stay text because they are only pasted into row texts by fill. They are known once
    // the server has printed them, so fill is of no use before initTestCase has finished.
    QString http_port;
    QString smtp_port;
    QString dir;
    // Given to the server on its command line and also substituted for {mail}, so both sides agree
    // on where a sent mail is found.
    QString mail_file;
    // Stays null when warm interpreters are disabled, and the runner is then handed a null
    // pointer.
    std::unique_ptr<WarmInterpreter> warm;

    QByteArray fill(QByteArray text) const
    {
        return text.replace("{dir}", dir.toUtf8())
            .replace("{http}", "http://127.0.0.1:" + http_port.toUtf8())
            .replace("{smtp}", smtp_port.toUtf8())
            .replace("{mail}", mail_file.toUtf8())
            // Nothing listens there: the services are missing.
            .replace("{closed}", "http://127.0.0.1:1");
    }

private slots:
    // Qt Test runs this once before the other tests, and a failed check here keeps them from
    // running. The order matters: the temp folder is set up before test_home() is used, and
    // mail_file must be set before it goes into the server's arguments.
    void initTestCase()
    {
        QVERIFY(use_home_temp_dir(true));
        mail_file = test_home() + QStringLiteral("/mail.eml");
        const QString interpreter = python_interpreter();
        QVERIFY2(!interpreter.isEmpty(), "no Python interpreter");
        server.setProgram(interpreter);
        server.setArguments({QStringLiteral(QUORVEL_TEST_DATA_DIR "/core/run/template_fixture_server.py"), mail_file});
        server.start();
        QVERIFY(server.waitForStarted(30000));
        // Waits for a complete line, since half a line could give a cut-off port. It looks again
        // at least once a second and gives up after 60 seconds, or at once when the server has
        // exited.
        const QDeadlineTimer deadline(60000);
        while (!server.canReadLine() && !deadline.hasExpired() && server.state() == QProcess::Running)
            server.waitForReadyRead(1000);
        // The server's first line holds both ports, HTTP before SMTP: "40001 40002\n" is trimmed
        // and split into two parts. If no line came, splitting the empty text gives one part, and
        // the check below fails with the server's standard error as its message.
        const QStringList ports = QString::fromUtf8(server.readLine()).simplified().split(u' ');
        QVERIFY2(ports.size() == 2, qPrintable(QString::fromUtf8(server.readAllStandardError())));
        http_port = ports[0];
        smtp_port = ports[1];
        if (WarmInterpreter::enabled())
            warm = std::make_unique<WarmInterpreter>();
    }

    void cleanupTestCase()
    {
        // The wait after kill() lets the process end before the QProcess member is destroyed,
        // which must not happen while it is still running.
        warm.reset();
        server.kill();
        server.waitForFinished(30000);
    }

    // Qt Test calls this before each test function and again before each data row. Rows can
    // therefore move or overwrite files without affecting later ones: "move into folder" takes
    // move_me.txt away, and "copy and rename" needs it back. Removing the old mail keeps the email
    // row from passing on a message left by an earlier run.
    void init()
    {
        dir = test_home() + QStringLiteral("/fixture");
        QDir(dir).removeRecursively();
        QFile::remove(mail_file);
        QVERIFY(write_text(dir + "/data.csv", "name;age\nAda;36\nBob;17\n"));
        // Six bytes with the newline, which is where the File Reader rows get size 6 and the
        // Base64 text "aGVsbG8K".
        QVERIFY(write_text(dir + "/note.txt", "hello\n"));
        QVERIFY(write_text(dir + "/move_me.txt", "move me"));
        // Same file name as the one above, so moving that one into "taken" meets an existing file.
        QVERIFY(write_text(dir + "/taken/move_me.txt", "already here"));
        QVERIFY(QDir().mkpath(dir + "/moved"));
        // The three files hold 1, 2 and 3 bytes, so a scan's total shows which were counted: the
        // two .csv files give 3, and including c.txt would give 6.
        QVERIFY(write_text(dir + "/tree/a.csv", "1"));
        QVERIFY(write_text(dir + "/tree/sub/b.csv", "22"));
        QVERIFY(write_text(dir + "/tree/sub/c.txt", "333"));
    }

    void every_template_has_its_script()
    {
        for (const QString &name : TEMPLATE_NAMES) {
            const QString script = node_template_script(name);
            QVERIFY2(script.startsWith(QStringLiteral("# ") + name + u':'), qPrintable(name));
            // Says what it takes and what it gives.
            QVERIFY2(script.contains(QStringLiteral("# Expects:")), qPrintable(name));
            QVERIFY2(script.contains(QStringLiteral("# Publishes:")), qPrintable(name));
        }
        // An unknown or null name gives an empty script. script_on_fixture relies on this to
        // report a misspelt template name in a row.
        QVERIFY(node_template_script(QStringLiteral("No Such Template")).isEmpty());
        QVERIFY(node_template_script(QString()).isEmpty());
    }

    void script_on_fixture_data()
    {
        add_fixture_rows();
    }

    // Runs once per row. The names and types fetched here must match the columns declared in
    // add_fixture_rows.
    void script_on_fixture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, inputs);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);
        QFETCH(QByteArray, file);
        QFETCH(QString, gone);

        const QString code = node_template_script(name);
        QVERIFY2(!code.isEmpty(), qPrintable(name));
        // Placeholders must be filled before parsing: the email row has {smtp} without quotes,
        // which is valid JSON only once it has become a number.
        const std::optional<JsonValue> given = json_parse(fill(inputs));
        QVERIFY2(given && given->is_object(), fill(inputs).constData());
        const std::optional<JsonValue> wanted = json_parse(fill(expected));
        QVERIFY2(wanted, fill(expected).constData());

        const NodeRunResult result =
            _run_node_code_subprocess(code, given->as_object(), NODE_TIMEOUT_SECONDS, nullptr, warm.get());
        // The arg() call with several strings replaces all markers in one pass, so a "%1" printed
        // by a script is not taken for a marker.
        const QString report = QStringLiteral("stdout: %1\nstderr: %2\noutputs: %3")
                                   .arg(result.stdout_text, result.stderr_text,
                                        QString::fromUtf8(json_dump(result.outputs)));
        if (error.isEmpty()) {
            // Success also needs an empty standard error, so a script that merely prints a warning
            // fails its row.
            QVERIFY2(result.returncode == 0 && result.stderr_text.isEmpty(), qPrintable(report));
        } else {
            // One plain line that says what is missing, not a traceback.
            const QString expected_error = QString::fromUtf8(fill(error.toUtf8()));
            // The row gives only the start of the message, so the script may add details after it
            // but must print nothing before it.
            QVERIFY2(result.stderr_text.startsWith(expected_error), qPrintable(report));
            QVERIFY2(!result.stderr_text.contains(QStringLiteral("Traceback")), qPrintable(report));
        }
        QString where;
        // Outputs are checked for failing rows too, because a script can publish something and
        // still fail: "http not found" expects status 404 along with its error.
        QVERIFY2(contains(result.outputs, *wanted, &where), qPrintable(where + u'\n' + report));
        if (!file.isEmpty()) {
            const QByteArray check = fill(file);
            // Splits at the first '=', so the content may hold further ones but the path must not.
            const qsizetype equals = check.indexOf('=');
            const QString path = QString::fromUtf8(check.left(equals));
            const QByteArray content = read_text(path);
            // A mail holds more than its subject; the other files hold exactly this.
            if (path == mail_file)
                QVERIFY2(content.contains(check.mid(equals + 1)) && content.contains("note.txt"), content.constData());
            else
                QCOMPARE(content, check.mid(equals + 1));
        }
        if (!gone.isEmpty())
            QVERIFY(!QFileInfo::exists(QString::fromUtf8(fill(gone.toUtf8()))));
    }
};

namespace {

// The columns are filled by position, so their order here must match the order in which the row
// helper streams its values.
void add_fixture_rows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("inputs");
    QTest::addColumn<QByteArray>("expected"); // contained in the outputs
    QTest::addColumn<QString>("error");       // start of standard error; empty: must succeed
    QTest::addColumn<QByteArray>("file");     // a file the run leaves, "path=content" (optional)
    QTest::addColumn<QString>("gone");        // a path the run removes (optional)

    // The defaults describe a row that succeeds and leaves no file to check. A successful row that
    // does check a file must pass "" for the error to reach the later arguments.
    const auto row = [](const char *tag, const char *name, const QByteArray &inputs, const QByteArray &expected,
                        const char *error = "", const QByteArray &file = {}, const char *gone = "") {
        QTest::newRow(tag) << QString::fromUtf8(name) << inputs << expected << QString::fromUtf8(error) << file
                           << QString::fromUtf8(gone);
    };
    row("csv", "CSV Reader", R"({"path": "{dir}/data.csv", "delimiter": ";"})",
        R"({"rows": [{"name": "Ada", "age": "36"}, {"name": "Bob", "age": "17"}], "columns": ["name", "age"], "row_count": 2})");
    row("csv missing file", "CSV Reader", R"({"path": "{dir}/nope.csv"})", "{}",
        "CSV Reader: the file '{dir}/nope.csv' does not exist.");
    row("csv no path", "CSV Reader", "{}", "{}", "CSV Reader: no file given");
    row("json", "JSON Parser", R"({"json_text": "{\"items\": [{\"name\": \"x\"}]}", "key_path": "items.0.name"})",
        R"({"value": "x", "data": {"items": [{"name": "x"}]}})");
    row("json invalid", "JSON Parser", R"({"json_text": "{oops"})", "{}", "JSON Parser: 'json_text' is not valid JSON");
    row("json bad path", "JSON Parser", R"({"data": {"a": 1}, "key_path": "b"})", "{}",
        "JSON Parser: 'b' of key_path 'b' is not in the data.");
    // The ages are text, as the CSV Reader row delivers them, while the limit is a number. The row
    // that is kept must still carry its age as the text "36".
    row("filter numbers", "Data Filter",
        R"({"rows": [{"name": "Ada", "age": "36"}, {"name": "Bob", "age": "17"}], "field": "age", "operator": ">", "value": 18})",
        R"({"rows": [{"name": "Ada", "age": "36"}], "count": 1, "dropped": 1})");
    row("filter contains", "Data Filter",
        R"({"rows": [{"name": "Ada"}, {"name": "Bob"}], "field": "name", "operator": "contains", "value": "o"})",
        R"({"rows": [{"name": "Bob"}], "count": 1})");
    row("filter bad operator", "Data Filter", R"({"rows": [], "field": "a", "operator": "~"})", "{}",
        "Data Filter: unknown operator '~'.");
    // The left list leads: id 2 has no partner on the right and is kept unchanged, so the count is
    // 2.
    row("merge by key", "Data Merger",
        R"({"left": [{"id": 1, "a": 1}, {"id": 2, "a": 2}], "right": [{"id": 1, "b": 3}], "key": "id"})",
        R"({"rows": [{"id": 1, "a": 1, "b": 3}, {"id": 2, "a": 2}], "count": 2})");
    row("merge append", "Data Merger", R"({"left": [1], "right": [2, 3]})", R"({"rows": [1, 2, 3], "count": 3})");
    row("merge no right", "Data Merger", R"({"left": []})", "{}", "Data Merger: 'left' and 'right' must both be lists");
    row("read text", "File Reader", R"({"path": "{dir}/note.txt"})", R"({"content": "hello\n", "size": 6})");
    row("read binary", "File Reader", R"({"path": "{dir}/note.txt", "mode": "binary"})",
        R"({"content": "aGVsbG8K", "size": 6})");
    row("read missing", "File Reader", R"({"path": "{dir}/nope"})", "{}",
        "File Reader: the file '{dir}/nope' does not exist.");
    // The 13 bytes are the indented text including its final newline: 2 for the brace line, 9 for
    // the "a" line and 2 for the closing line.
    row("write json", "File Writer", R"({"path": "{dir}/out.json", "content": {"a": 1}, "format": "json"})",
        R"({"path": "{dir}/out.json", "bytes_written": 13})", "", "{dir}/out.json={\n  \"a\": 1\n}\n");
    // The second record has no "b" and gets an empty cell. With CRLF line ends the lines take 5, 5
    // and 4 bytes, 14 in all.
    row("write csv", "File Writer",
        R"({"path": "{dir}/out.csv", "content": [{"a": 1, "b": 2}, {"a": 3}], "format": "csv"})",
        R"({"bytes_written": 14})", "", "{dir}/out.csv=a,b\r\n1,2\r\n3,\r\n");
    row("write no folder", "File Writer", R"({"path": "{dir}/no/such/out.txt", "content": "x"})", "{}",
        "File Writer: the folder '{dir}/no/such' does not exist.");
    // Leaves "recursive" out, so it also pins down that subfolders are searched by default.
    row("scan recursive", "Directory Scanner", R"({"directory": "{dir}/tree", "pattern": "*.csv"})",
        R"({"files": ["{dir}/tree/a.csv", "{dir}/tree/sub/b.csv"], "count": 2, "total_size": 3})");
    row("scan flat", "Directory Scanner", R"({"directory": "{dir}/tree", "recursive": false})",
        R"({"files": ["{dir}/tree/a.csv"], "count": 1})");
    row("scan missing", "Directory Scanner", R"({"directory": "{dir}/nope"})", "{}",
        "Directory Scanner: the folder '{dir}/nope' does not exist.");
    row("move into folder", "File Mover", R"({"source": "{dir}/move_me.txt", "destination": "{dir}/moved"})",
        R"({"destination": "{dir}/moved/move_me.txt", "operation": "move"})", "", "{dir}/moved/move_me.txt=move me",
        "{dir}/move_me.txt");
    row("copy and rename", "File Mover",
        R"({"source": "{dir}/move_me.txt", "destination": "{dir}/copy.txt", "operation": "copy"})",
        R"({"destination": "{dir}/copy.txt"})", "", "{dir}/copy.txt=move me");
    row("move onto existing", "File Mover", R"({"source": "{dir}/move_me.txt", "destination": "{dir}/taken"})", "{}",
        "File Mover: '{dir}/taken/move_me.txt' already exists");
    // The lower-case method must arrive as POST. The echoed body is a string, so its spacing
    // counts, while extra echoed headers are ignored because headers is an object.
    row("http post", "HTTP Request",
        R"({"url": "{http}/echo", "method": "post", "headers": {"X-Test": "1"}, "body": {"k": 1}})",
        R"({"status": 200, "json": {"method": "POST", "path": "/echo", "headers": {"X-Test": "1"}, "body": "{\"k\": 1}"}})");
    row("http not found", "HTTP Request", R"({"url": "{http}/missing"})", R"({"status": 404})",
        "HTTP Request: {http}/missing answered 404");
    row("http unreachable", "HTTP Request", R"({"url": "{closed}/x"})", "{}", "HTTP Request: could not reach {closed}/x");
    row("scrape url", "Web Scraper", R"({"url": "{http}/page", "selector": "div.item a"})",
        R"({"texts": ["First story", "Second story"], "count": 2})");
    row("scrape html", "Web Scraper", R"({"html": "<p id='foot'>Bye <b>now</b></p><p>x</p>", "selector": "#foot"})",
        R"({"matches": [{"tag": "p", "text": "Bye now", "attributes": {"id": "foot"}}], "count": 1})");
    row("scrape unreachable", "Web Scraper", R"({"url": "{closed}/", "selector": "a"})", "{}",
        "Web Scraper: could not fetch {closed}/");
    // The space in the parameter has to arrive as "+", and the token as a Bearer header.
    row("api bearer", "API Caller", R"({"url": "{http}/api", "token": "t0k", "params": {"q": "x y"}})",
        R"({"status": 200, "ok": true, "data": {"path": "/api?q=x+y", "headers": {"Authorization": "Bearer t0k"}}})");
    row("api key", "API Caller", R"({"url": "{http}/api", "api_key": "k1", "method": "PUT", "body": [1]})",
        R"({"data": {"method": "PUT", "headers": {"X-Api-Key": "k1"}, "body": "[1]"}})");
    row("api unreachable", "API Caller", R"({"url": "{closed}/api"})", "{}", "API Caller: could not reach {closed}/api");
    // The text must leave out both the title and the script's content, yet keep the link's words,
    // which also appear under links.
    row("html parts", "HTML Parser",
        R"({"html": "<title> T </title><h2>Head</h2><script>x=1</script><a href='/a'>Link A</a><img src='p.png'>"})",
        R"({"title": "T", "text": "Head Link A", "links": [{"href": "/a", "text": "Link A"}], "headings": [{"level": 2, "text": "Head"}], "images": ["p.png"]})");
    row("html empty", "HTML Parser", R"({"html": "  "})", "{}", "HTML Parser: give the page's HTML");
    // The text cuts into four pieces, "a", " b", "" and "c". Trimming and dropping the empty one
    // leaves three.
    row("split delimiter", "Text Splitter", R"({"text": "a, b,,c", "delimiter": ","})",
        R"({"parts": ["a", "b", "c"], "count": 3})");
    row("split pattern", "Text Splitter", R"({"text": "one  two\tthree", "pattern": "\\s+"})",
        R"({"parts": ["one", "two", "three"]})");
    row("split bad pattern", "Text Splitter", R"({"text": "x", "pattern": "("})", "{}",
        "Text Splitter: the pattern '(' is not a valid regular expression");
    // The raw string needs its own delimiter j, because the pattern ends in )" and would otherwise
    // close the literal early.
    row("regex named", "Regex Matcher", R"j({"text": "x=1 y=22", "pattern": "(?P<k>\\w)=(?P<v>\\d+)"})j",
        R"({"matches": ["x=1", "y=22"], "groups": [{"k": "x", "v": "1"}, {"k": "y", "v": "22"}], "count": 2, "first": "x=1"})");
    // Finding nothing is a success, not an error.
    row("regex none", "Regex Matcher", R"({"text": "abc", "pattern": "Z", "ignore_case": false})",
        R"({"matches": [], "count": 0, "first": null})");
    row("regex bad", "Regex Matcher", R"({"text": "x", "pattern": "[" })", "{}",
        "Regex Matcher: '[' is not a valid regular expression");
    row("combine list", "Text Combiner", R"({"texts": ["a", "b"], "separator": "-"})", R"({"text": "a-b", "count": 2})");
    // Without a "texts" list the text inputs themselves are joined, by a newline. The number is
    // passed over, so the count is 2.
    row("combine inputs", "Text Combiner", R"({"first": "a", "n": 1, "second": "b"})", R"({"text": "a\nb", "count": 2})");
    row("combine nothing", "Text Combiner", "{}", "{}", "Text Combiner: nothing to join");
    row("format", "Formatter", R"({"template": "Hello {name}, {n} new", "values": {"n": 3}, "name": "Ada"})",
        R"({"text": "Hello Ada, 3 new"})");
    row("format missing field", "Formatter", R"({"template": "Hi {who}"})", "{}",
        "Formatter: the template's field 'who' has no value");
    row("llm", "Ollama LLM", R"({"ollama_url": "{http}", "model": "m", "prompt": "hi"})",
        R"({"response": "echo: hi", "model": "m"})");
    row("llm model missing", "Ollama LLM", R"({"ollama_url": "{http}", "model": "missing", "prompt": "hi"})", "{}",
        "Ollama LLM: the model 'missing' is not installed");
    row("llm server missing", "Ollama LLM", R"({"ollama_url": "{closed}", "prompt": "hi"})", "{}",
        "Ollama LLM: the Ollama server at {closed} does not answer");
    // The hex escape ends at "P", which is not a hex digit, so the content is one byte 0x89 plus
    // 11 characters, matching the 12 bytes expected.
    row("image", "Image Generator",
        R"({"ollama_url": "{http}", "model": "image-x", "prompt": "a cat", "output_path": "{dir}/pic.png"})",
        R"({"path": "{dir}/pic.png", "bytes": 12})", "", "{dir}/pic.png=\x89PNG fixture");
    row("image not an image model", "Image Generator",
        R"({"ollama_url": "{http}", "model": "text", "prompt": "a cat", "output_path": "{dir}/pic.png"})", "{}",
        "Image Generator: the model 'text' gave no image");
    row("image no model", "Image Generator", R"({"prompt": "a cat"})", "{}", "Image Generator: no model given");
    row("sentiment positive", "Sentiment Analysis", R"({"text": "I love it, great work!"})",
        R"({"sentiment": "positive", "score": 1.0, "positive_words": ["love", "great"]})");
    // A negation turns the next word around: "Not good" counts as negative and "Never bad" as
    // positive. One positive against three negatives fits the score (1 - 3) / 4 = -0.5.
    row("sentiment negated", "Sentiment Analysis", R"({"text": "Not good: slow and broken. Never bad, though."})",
        R"({"sentiment": "negative", "score": -0.5, "positive_words": ["bad"], "negative_words": ["good", "slow", "broken"]})");
    row("sentiment empty", "Sentiment Analysis", "{}", "{}", "Sentiment Analysis: give the text");
    row("classify", "Classifier",
        R"({"text": "win cheap money", "examples": {"spam": ["win money now", "cheap pills"], "ham": ["meeting at noon", "see you at lunch"]}})",
        R"({"label": "spam"})");
    // The second accepted form of examples, a list of labelled texts. "lunch" occurs only under
    // "ham", which decides the label.
    row("classify from list", "Classifier",
        R"({"text": "lunch at noon", "examples": [{"text": "win money", "label": "spam"}, {"text": "lunch today", "label": "ham"}]})",
        R"({"label": "ham"})");
    row("classify untrained", "Classifier", R"({"text": "x", "examples": {"only": ["x"]}})", "{}",
        "Classifier: needs training examples");
    // For a mail, the part after '=' need only occur somewhere in the message, and the
    // attachment's name must occur too.
    row("email", "Email Sender",
        R"({"smtp_host": "127.0.0.1", "smtp_port": {smtp}, "use_tls": false, "sender": "a@example.org", "to": "b@example.org", "subject": "Report", "body": "See attached.", "attachments": ["{dir}/note.txt"]})",
        R"({"sent": true, "recipients": ["b@example.org"], "attachments": ["note.txt"]})", "",
        "{mail}=Subject: Report");
    row("email no server", "Email Sender", R"({"sender": "a@example.org", "to": "b@example.org"})", "{}",
        "Email Sender: no SMTP server given");
    row("email server down", "Email Sender",
        R"({"smtp_host": "127.0.0.1", "smtp_port": 1, "sender": "a@example.org", "to": ["b@example.org"]})", "{}",
        "Email Sender: could not send through 127.0.0.1:1");
    row("slack webhook", "Slack Bot", R"({"webhook_url": "{http}/slack", "text": "hi"})", R"({"ok": true, "status": 200})");
    row("slack refused", "Slack Bot",
        R"({"token": "x", "channel": "#none", "api_url": "{http}/slack-refuses", "text": "hi"})", "{}",
        "Slack Bot: Slack refused the message: channel_not_found");
    row("slack no address", "Slack Bot", R"({"text": "hi"})", "{}", "Slack Bot: give 'webhook_url'");
    row("sms", "SMS Sender",
        R"({"account_sid": "AC1", "auth_token": "tok", "from_number": "+100", "to_number": "+200", "body": "hi", "api_url": "{http}/sms"})",
        R"({"sid": "SM1", "status": "queued"})");
    // Differs from the row above only in its auth_token, which is what the local server answers
    // with 401.
    row("sms wrong account", "SMS Sender",
        R"({"account_sid": "AC1", "auth_token": "bad", "from_number": "+100", "to_number": "+200", "body": "hi", "api_url": "{http}/sms"})",
        "{}", "SMS Sender: the service answered 401");
    row("sms no account", "SMS Sender", R"({"body": "hi"})", "{}", "SMS Sender: no account");
    // A 204 answer has no body, so the script must count it as success without expecting one.
    row("discord", "Discord Webhook", R"({"webhook_url": "{http}/discord", "content": "hi", "username": "bot"})",
        R"({"ok": true, "status": 204})");
    row("discord unreachable", "Discord Webhook", R"({"webhook_url": "{closed}/hook", "content": "hi"})", "{}",
        "Discord Webhook: could not reach {closed}/hook");
}

} // namespace

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTemplateScripts)
#include "tst_template_scripts.moc"
