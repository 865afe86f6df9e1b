// Export and import of 100 automations through the ".quorvel" archive, paired
// in one run with the tools a user would reach for: `zip -6 -r` for the export
// and `unzip -o` for the import. The two sides alternate round by round on the
// same files; medians of the wall clock are compared, as the user waits for
// it (the import includes its syncs: unpacked files are durable when it
// returns, which unzip's are not).
//
// Usage: bench_archive [rounds]   (default 11)
// Targets: export at most 1.0 times zip's median; import at most 1.0 times unzip's.

#include "core/automation/workflow_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int AUTOMATIONS = 100;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// An automation file as the editor writes it: a handful of nodes with code,
// positions and last run's outputs, indented by 4.
QByteArray automation_text(int index)
{
    QByteArray text = "{\n    \"name\": \"Automation " + QByteArray::number(index) + "\",\n    \"nodes\": [\n";
    const int nodes = 4 + index % 9;
    for (int n = 0; n < nodes; ++n) {
        text += "        {\n            \"id\": \"" + QByteArray::number(index * 1000 + n).rightJustified(8, '0')
                + "-5f0c-4b7e-9a51-0242ac120002\",\n            \"title\": \"Step " + QByteArray::number(n)
                + "\",\n            \"x\": " + QByteArray::number(120 + n * 210) + ",\n            \"y\": "
                + QByteArray::number(80 + (n % 3) * 140)
                + ",\n            \"code\": \"import json\\nvalue = globals().get('value', 0)\\n# step "
                + QByteArray::number(n) + ": add and pass on\\noutputs = {'value': value + "
                + QByteArray::number(n) + ", 'label': 'step " + QByteArray::number(n)
                + "'}\\nprint(json.dumps(outputs))\\n\",\n            \"outputs\": {\n                \"value\": "
                + QByteArray::number(n * 7) + ",\n                \"label\": \"step " + QByteArray::number(n)
                + "\"\n            }\n        }" + (n + 1 < nodes ? ",\n" : "\n");
    }
    text += "    ],\n    \"connections\": [\n";
    for (int n = 0; n + 1 < nodes; ++n)
        text += "        {\"from\": " + QByteArray::number(n) + ", \"to\": " + QByteArray::number(n + 1) + "}"
                + (n + 2 < nodes ? ",\n" : "\n");
    text += "    ]\n}\n";
    return text;
}

double run_tool(const QString &program, const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (zip.isEmpty() || unzip.isEmpty()) {
        std::fprintf(stderr, "zip and unzip are needed (scripts/install-deps.sh)\n");
        return 1;
    }

    // What the build just wrote is written out first. The import makes its
    // files durable with one sync of the file system only while little else
    // is pending there (else with a sync of each file), and a machine that
    // keeps written data in memory for minutes (this one keeps it ten) would
    // otherwise hold a build's gigabyte still pending: the runs would measure
    // that leftover rather than the usual state of a user's machine.
    ::sync();
    // The work lies beside the build, on the file system the program's data
    // would be on, not on a memory file system.
    QTemporaryDir work(QDir::current().absoluteFilePath(QStringLiteral("bench_archive_XXXXXX")));
    const QDir root(work.path());
    root.mkpath(QStringLiteral("workflows"));
    QStringList names;
    qint64 bytes = 0;
    for (int i = 0; i < AUTOMATIONS; ++i) {
        const QString name = QStringLiteral("Automation %1").arg(i, 3, 10, QLatin1Char('0'));
        QFile file(root.filePath(QStringLiteral("workflows/%1.json").arg(name)));
        const QByteArray text = automation_text(i);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
        bytes += text.size();
        names.append(name);
    }
    std::printf("%d automations, %lld bytes\n", AUTOMATIONS, static_cast<long long>(bytes));

    std::vector<double> ours_export, zip_export, ours_import, unzip_import, one_commit;
    const QString archive = root.filePath(QStringLiteral("ours.quorvel"));
    const QString zip_archive = root.filePath(QStringLiteral("theirs.zip"));
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_first = round % 2 == 0;
            if ((side == 0) == ours_first) {
                QFile::remove(archive);
                QElapsedTimer clock;
                clock.start();
                QString error;
                const ExportRequest request{names, archive, false, false, root.filePath(QStringLiteral("workflows")),
                                            root.path()};
                if (!export_archive(request, {}, &error)) {
                    std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
                    return 1;
                }
                ours_export.push_back(double(clock.nsecsElapsed()) / 1e6);
            } else {
                QFile::remove(zip_archive);
                zip_export.push_back(run_tool(zip, {QStringLiteral("-q"), QStringLiteral("-6"), QStringLiteral("-r"),
                                                    zip_archive, QStringLiteral("workflows")},
                                              root.path()));
            }
        }
        for (int side = 0; side < 2; ++side) {
            const bool ours_first = round % 2 == 0;
            const QString target = root.filePath(QStringLiteral("import_%1_%2").arg(round).arg(side));
            root.mkpath(target);
            if ((side == 0) == ours_first) {
                QElapsedTimer clock;
                clock.start();
                QString error;
                const ImportRequest request{archive, target + QStringLiteral("/workflows"), target, {}};
                if (!import_archive(request, {}, &error)) {
                    std::fprintf(stderr, "import failed: %s\n", qPrintable(error));
                    return 1;
                }
                ours_import.push_back(double(clock.nsecsElapsed()) / 1e6);
            } else {
                unzip_import.push_back(
                    run_tool(unzip, {QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), target},
                             root.path()));
            }
            QDir(target).removeRecursively();
        }
        // The least a durable write costs here: one new small file and its
        // fdatasync, which waits for a commit of the file system's journal.
        {
            QFile probe(root.filePath(QStringLiteral("probe_%1").arg(round)));
            QElapsedTimer clock;
            clock.start();
            if (!probe.open(QIODevice::WriteOnly) || probe.write("probe") != 5 || !probe.flush()
                || ::fdatasync(probe.handle()) != 0)
                return 1;
            one_commit.push_back(double(clock.nsecsElapsed()) / 1e6);
            probe.close();
            probe.remove();
        }
    }
    const double export_ratio = median(ours_export) / median(zip_export);
    const double import_ratio = median(ours_import) / median(unzip_import);
    std::printf("export: %.2f ms, zip -6 -r: %.2f ms, ratio %.2f (target <= 1.0) %s\n", median(ours_export),
                median(zip_export), export_ratio, export_ratio <= 1.0 ? "MET" : "MISSED");
    std::printf("import: %.2f ms (durable), unzip -o: %.2f ms, ratio %.2f (target <= 1.0) %s\n", median(ours_import),
                median(unzip_import), import_ratio, import_ratio <= 1.0 ? "MET" : "MISSED");
    std::printf("one durable small write (a journal commit) here: %.2f ms; import less one commit: ratio %.2f\n",
                median(one_commit), (median(ours_import) - median(one_commit)) / median(unzip_import));
    return 0;
}
