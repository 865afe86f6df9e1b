// Time from process start to the main window shown (the program closes its
// window from the first event-loop turn), whole process, for three programs
// run in turn within each round so that a machine whose load changes during
// the run weighs on all of them alike:
//   - a minimal Qt widgets program measured the same way,
//   - quorvel with an empty automation library,
//   - quorvel with a library of 5,000 automations.
// Medians of each, and the medians of the per-round ratios.
// Run: build/bin/bench_startup [rounds] [library size]
#include "core/base/file_io.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One whole process, milliseconds from its start to its end.
double run_once(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(60000);
    return double(t.nsecsElapsed()) / 1e6;
}

// An automation of a few nodes with code and outputs, as a library holds them.
QByteArray library_file(int index)
{
    QByteArray nodes;
    const int count = 3 + index % 9;
    for (int n = 0; n < count; ++n) {
        if (n)
            nodes += ",\n";
        nodes += QStringLiteral(R"(        {
            "id": "%1-%2-4000-8000-000000000000",
            "name": "Step %2",
            "position": [%3, %4],
            "code": "import json\nresult = []\nvalue = len(str(%2)) * 3  # step\nresult.append(value)\noutputs = {\"total\": sum(result)}\n",
            "outputs": {"total": %2, "label": "r\u00e9sultat %2"}
        })")
                     .arg(index, 8, 10, QLatin1Char('0'))
                     .arg(n)
                     .arg(n * 220)
                     .arg((n % 3) * 160)
                     .toUtf8();
    }
    QByteArray text = "{\n    \"nodes\": [\n" + nodes + "\n    ],\n    \"connections\": []";
    if (index % 7 == 0)
        text += QStringLiteral(",\n    \"name\": \"Renamed flow %1\"").arg(index).toUtf8();
    return text + "\n}";
}

QProcessEnvironment environment_with_home(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", env.value("QT_QPA_PLATFORM", "offscreen"));
    env.insert("QUORVEL_TEST_CLOSE_AFTER_MS", "1");
    return env;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--minimal") {
        QApplication app(argc, argv);
        QWidget w;
        w.resize(1440, 780);
        w.show();
        QTimer::singleShot(1, &w, &QWidget::close);
        return app.exec();
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const int library_size = argc > 2 ? std::max(1, atoi(argv[2])) : 5000;

    QTemporaryDir empty_home;
    QTemporaryDir library_home;
    // The library where the program looks for it on this system (~/.quorvel or the like):
    // one start with the library's home makes the directories, then the files go in.
    const QProcessEnvironment empty_env = environment_with_home(empty_home.path());
    const QProcessEnvironment library_env = environment_with_home(library_home.path());
    const QString quorvel = QStringLiteral(QUORVEL_BIN_DIR "/quorvel");
    run_once(quorvel, {}, library_env);
    QString automations;
    for (const QString &entry : QDir(library_home.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (QDir(library_home.filePath(entry + "/automations")).exists())
            automations = library_home.filePath(entry + "/automations");
    if (automations.isEmpty()) {
        std::fprintf(stderr, "the program made no automations directory under %s\n", qPrintable(library_home.path()));
        return 1;
    }
    for (int i = 0; i < library_size; ++i)
        if (!write_file_atomic(QDir(automations).filePath(QStringLiteral("Automation %1.json").arg(i)),
                               library_file(i))) {
            std::fprintf(stderr, "cannot write the library\n");
            return 1;
        }

    const QString self = QString::fromLocal8Bit(argv[0]);
    // Warm-up of each, not counted (files in the page cache, libraries loaded).
    run_once(self, {"--minimal"}, empty_env);
    run_once(quorvel, {}, empty_env);
    run_once(quorvel, {}, library_env);

    std::vector<double> minimal, empty, library, empty_over_minimal, library_over_empty;
    for (int r = 0; r < rounds; ++r) {
        // The order turns each round, so that none is always first after another.
        double times[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            if (which == 0)
                times[0] = run_once(self, {"--minimal"}, empty_env);
            else if (which == 1)
                times[1] = run_once(quorvel, {}, empty_env);
            else
                times[2] = run_once(quorvel, {}, library_env);
        }
        minimal.push_back(times[0]);
        empty.push_back(times[1]);
        library.push_back(times[2]);
        empty_over_minimal.push_back(times[1] / times[0]);
        library_over_empty.push_back(times[2] / times[1]);
    }

    const double startup_ratio = median(empty_over_minimal);
    const double library_ratio = median(library_over_empty);
    std::printf("start to main window shown and closed, whole process, %d alternated rounds (median):\n", rounds);
    std::printf("  minimal Qt app             %8.1f ms\n", median(minimal));
    std::printf("  quorvel, empty library     %8.1f ms\n", median(empty));
    std::printf("  quorvel, %5d automations %8.1f ms\n", library_size, median(library));
    std::printf("  quorvel / minimal          %8.2f (ratio of medians %.2f); target <= 1.3: %s\n", startup_ratio,
                median(empty) / median(minimal), startup_ratio <= 1.3 ? "met" : "NOT met");
    std::printf("  library / empty library    %8.2f (ratio of medians %.2f); target <= 1.1: %s\n", library_ratio,
                median(library) / median(empty), library_ratio <= 1.1 ? "met" : "NOT met");
    return 0;
}
