// Time from process start to the main window shown (the program closes its
// window from the first event-loop turn), beside a minimal Qt widgets program
// measured the same way. Run: build/bin/bench_startup [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double median_ms(const QString &program, const QStringList &args, const QProcessEnvironment &env, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        p.waitForFinished(60000);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", env.value("QT_QPA_PLATFORM", "offscreen"));
    env.insert("QUORVEL_TEST_CLOSE_AFTER_MS", "1");
    const double quorvel = median_ms(QUORVEL_BIN_DIR "/quorvel", {}, env, runs);
    const double minimal = median_ms(QString::fromLocal8Bit(argv[0]), {"--minimal"}, env, runs);
    std::printf("start to main window shown and closed, median of %d runs:\n", runs);
    std::printf("  quorvel          %8.1f ms\n", quorvel);
    std::printf("  minimal Qt app   %8.1f ms\n", minimal);
    std::printf("  ratio            %8.2f; target <= 1.3: %s\n", quorvel / minimal,
                quorvel / minimal <= 1.3 ? "met" : "NOT met");
    return 0;
}
