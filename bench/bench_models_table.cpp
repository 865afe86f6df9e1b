// Times the Local Models table for a large `ollama list`: parsing the output,
// filling the table (shown, so that its layout and first paint count), and a
// whole Refresh through the project's fake tool. Run by hand; prints
// milliseconds. Arguments: [rows] [runs].
#include "bench_gui_support.h"
#include "core/ollama/ollama_output.h"
#include "features/model_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An `ollama list` table of the real tool's form, rows models.
QByteArray list_output(int rows)
{
    QByteArray out = "NAME                                  ID              SIZE      MODIFIED\n";
    const char *ages[] = {"3 weeks ago", "About a minute ago", "2 days ago", "5 months ago"};
    for (int i = 0; i < rows; ++i) {
        out += QStringLiteral("model-%1:%2b").arg(i, 5, 10, QLatin1Char('0')).arg(1 + i % 70).leftJustified(38).toLatin1();
        out += QStringLiteral("%1").arg(quint64(0x1a2b3c4d5e6fULL + quint64(i)), 12, 16, QLatin1Char('0')).toLatin1();
        out += "    ";
        out += QStringLiteral("%1 GB").arg(0.5 + (i % 400) / 10.0, 0, 'f', 1).leftJustified(10).toLatin1();
        out += ages[i % 4];
        out += '\n';
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bench::use_offscreen_without_display();
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 20'000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    const QByteArray raw = list_output(rows);
    const QString text = QString::fromLatin1(raw);

    // The fake tool answers `list` with the table above.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("list.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size())
        return 1;
    file.close();
    qputenv("FAKE_OLLAMA_LIST_RAW", QFile::encodeName(file.fileName()));
    qputenv("PATH", QFile::encodeName(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/fake_ollama")) + ':' + qgetenv("PATH"));
    ModelManagerWidget::list_timeout_ms = 60'000;

    ModelManagerWidget widget;
    widget.resize(1000, 700);
    widget.show();
    bench::settle();

    std::vector<double> parse, fill, refresh;
    QList<InstalledModel> models;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        models = parse_list_output(text);
        const double parse_ms = double(timer.nsecsElapsed()) / 1e6;

        widget.show_no_models();
        bench::settle();
        timer.restart();
        widget.show_models(models);
        bench::settle();
        const double fill_ms = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        widget.load_models();
        bench::settle();
        const double refresh_ms = double(timer.nsecsElapsed()) / 1e6;
        if (run == 0)
            continue; // warm-up
        parse.push_back(parse_ms);
        fill.push_back(fill_ms);
        refresh.push_back(refresh_ms);
    }
    if (widget.models_table->rowCount() != rows) {
        std::printf("unexpected row count %d\n", widget.models_table->rowCount());
        return 1;
    }
    std::printf("rows: %d, runs: %d (medians)\n", rows, runs);
    std::printf("parse `ollama list` output:            %8.1f ms\n", bench::median(parse));
    std::printf("fill the table (shown, first paint):    %8.1f ms\n", bench::median(fill));
    std::printf("whole Refresh through the fake tool:    %8.1f ms\n", bench::median(refresh));
    return 0;
}
