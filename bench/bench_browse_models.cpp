// Times the browse window: building it with all 175 cards, then each kind of
// change of what it shows (search text narrowing, widening back to every card,
// a filter applied and cleared), with the events it causes (layout, paint,
// deletions) settled. Run by hand; prints milliseconds.
// Target: every search or filter change at most 20 ms (median over the runs).
#include "bench_gui_support.h"
#include "browsemodels_manager/browse_models_window.h"
#include "browsemodels_manager/model_card.h"
#include "core/catalogue/models_data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Decides the wording of the last line printed; a missed target does not change the exit status.
constexpr double TARGET_MS = 20.0;

// One change of the window, timed until its events have settled.
struct Change {
    const char *label;
    std::function<void(BrowseModelsWindow &)> apply;
    std::function<void(BrowseModelsWindow &)> prepare; // untimed, before; may be empty
    std::function<void(BrowseModelsWindow &)> restore; // untimed, after; may be empty
    // One entry per counted run; the warm-up pass adds none.
    std::vector<double> ms;
};

// Counts the cards not explicitly hidden. isHidden() ignores whether a card is scrolled out of
// view, so the count reflects the search and filters rather than the visible area.
int shown_cards(const BrowseModelsWindow &window)
{
    return int(std::count_if(window.model_cards.begin(), window.model_cards.end(),
                             [](const ModelCard *card) { return !card->isHidden(); }));
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when it is constructed.
    bench::use_offscreen_without_display();
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    FilterCriteria vision;
    vision.tags = {QStringLiteral("vision")};
    // The order matters, as a change starts from the state the one before it left. Clearing the
    // search is timed from the "llama" result, and clearing the filters from the "vision" result.
    // The typed search restores the full list afterwards, so the filter starts from all cards.
    std::vector<Change> changes{
        {"search \"llama\" (21 cards)", [](BrowseModelsWindow &w) { w.search_input->setText(QStringLiteral("llama")); }, {}, {}, {}},
        {"search cleared (all 175 cards)", [](BrowseModelsWindow &w) { w.search_input->clear(); }, {}, {}, {}},
        {"search typed on from \"qw\" to \"qwe\"",
         [](BrowseModelsWindow &w) { w.search_input->setText(QStringLiteral("qwe")); },
         [](BrowseModelsWindow &w) {
             w.search_input->setText(QStringLiteral("q"));
             bench::settle();
             w.search_input->setText(QStringLiteral("qw"));
         },
         [](BrowseModelsWindow &w) { w.search_input->clear(); },
         {}},
        {"filter \"vision\" applied (13 cards)", [vision](BrowseModelsWindow &w) { w.on_filters_applied(vision); }, {}, {}, {}},
        {"filters cleared (all 175 cards)", [](BrowseModelsWindow &w) { w.clear_all_filters(); }, {}, {}, {}},
    };

    std::vector<double> construct, construct_shown;
    // Runs one pass more than asked for: pass 0 warms the caches and is left out of the medians,
    // so 15 runs build 16 windows.
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto window = std::make_unique<BrowseModelsWindow>();
        const double built = double(clock.nsecsElapsed()) / 1e6;
        window->show();
        bench::settle();
        // The clock has not been restarted, so this figure includes the construction time above.
        const double shown = double(clock.nsecsElapsed()) / 1e6;
        // A wrong card count would make the timings meaningless, so the benchmark aborts here.
        if (shown_cards(*window) != int(models().size()))
            qFatal("expected %d cards, got %d", int(models().size()), shown_cards(*window));

        for (Change &change : changes) {
            if (change.prepare) {
                change.prepare(*window);
                bench::settle();
            }
            // Restarting here leaves the preparation and its settled events out of the measure,
            // while the settle() after apply is part of it.
            clock.restart();
            change.apply(*window);
            bench::settle();
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            if (run > 0)
                change.ms.push_back(ms);
            if (change.restore) {
                change.restore(*window);
                bench::settle();
            }
        }
        // Checks that the changes undid one another; a search or filter left active would show up
        // here as a lower count.
        if (shown_cards(*window) != int(models().size()))
            qFatal("expected all %d cards back, got %d", int(models().size()), shown_cards(*window));

        if (run == 0) {
            std::printf("first window (cold logo cache): construct %.1f ms, shown and painted %.1f ms\n", built,
                        shown);
            // The window is still destroyed on this path, so the next pass builds a new one.
            continue;
        }
        construct.push_back(built);
        construct_shown.push_back(shown);
    }
    std::printf("median of %d runs:\n", runs);
    std::printf("  construct BrowseModelsWindow with 175 cards:  %7.1f ms\n", bench::median(construct));
    std::printf("  ... including show, layout and first paint:   %7.1f ms\n", bench::median(construct_shown));
    double worst = 0;
    for (const Change &change : changes) {
        const double ms = bench::median(change.ms);
        // The slowest of the medians is what meets or misses the target, not the slowest single
        // run: medians of 6, 9 and 14 ms give 14, even if one run took 30.
        worst = std::max(worst, ms);
        std::printf("  %-44s %7.1f ms\n", change.label, ms);
    }
    std::printf("slowest search or filter change: %.1f ms; target <= %.0f ms: %s\n", worst, TARGET_MS,
                worst <= TARGET_MS ? "met" : "NOT met");
    return 0;
}
