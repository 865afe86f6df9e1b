// Times the browse window: building it with all 175 cards, and one grid
// rebuild driven by the search field. Run by hand; prints milliseconds.
#include "browsemodels_manager/browse_models_window.h"
#include "core/models_data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    std::vector<double> construct, construct_shown, rebuild_all, rebuild_search;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<BrowseModelsWindow>();
        const double built = double(clock.nsecsElapsed()) / 1e6;
        window->show();
        settle();
        const double shown = double(clock.nsecsElapsed()) / 1e6;
        if (window->grid->count() != int(models().size()))
            qFatal("expected %d cards, got %d", int(models().size()), window->grid->count());

        clock.restart();
        window->search_input->setText(QStringLiteral("llama"));
        settle();
        const double narrowed = double(clock.nsecsElapsed()) / 1e6;

        clock.restart();
        window->search_input->clear();
        settle();
        const double widened = double(clock.nsecsElapsed()) / 1e6;

        if (run == 0) {
            std::printf("first window (cold logo cache): construct %.1f ms, shown and painted %.1f ms\n", built,
                        shown);
            continue;
        }
        construct.push_back(built);
        construct_shown.push_back(shown);
        rebuild_search.push_back(narrowed);
        rebuild_all.push_back(widened);
    }
    std::printf("median of %d runs:\n", runs);
    std::printf("  construct BrowseModelsWindow with 175 cards: %.1f ms\n", median(construct));
    std::printf("  ... including show, layout and first paint: %.1f ms\n", median(construct_shown));
    std::printf("  search rebuild to 21 cards (\"llama\"):       %.1f ms\n", median(rebuild_search));
    std::printf("  search rebuild back to all 175 cards:        %.1f ms\n", median(rebuild_all));
    return 0;
}
