// The browse window: grid, search, filters, cards and the filter window.
#include "browsemodels_manager/browse_models_window.h"
#include "browsemodels_manager/card_grid_layout.h"
#include "browsemodels_manager/download_manager.h"
#include "browsemodels_manager/filter_window.h"
#include "browsemodels_manager/model_card.h"
#include "core/catalogue/models_data.h"
#include "core/ollama/ollama_downloads.h"
#include "fake_ollama/fake_ollama.h"
#include "features/model_manager.h"
#include "utils/dialog_provider.h"
#include "utils/screen_manager.h"
#include "support/stdout_capture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolTip>
#include <QTemporaryFile>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The cards shown, in the grid's order.
QList<ModelCard *> cards(const BrowseModelsWindow &window)
{
    // Walking the layout gives the order on screen, which a search for children would not promise.
    // The cast skips the notice for an empty result. isHidden reads each card's own flag, so the
    // list is right even before the window is shown.
    QList<ModelCard *> out;
    for (int i = 0; i < window.grid->count(); ++i)
        if (auto *card = qobject_cast<ModelCard *>(window.grid->itemAt(i)->widget()); card && !card->isHidden())
            out.append(card);
    return out;
}

QStringList card_names(const BrowseModelsWindow &window)
{
    QStringList names;
    for (const ModelCard *card : cards(window))
        names.append(card->model.name);
    return names;
}

// The grid laid out and fitted in the scroll area.
bool laid_out(const BrowseModelsWindow &window)
{
    // True once the pending layout pass has run: the content is then as large as the grid needs,
    // and at least as large as the viewport. A grid needing 980x22878 in a viewport of 1500x700
    // gives 1500x22878. Until then card positions and the scroll range are stale.
    return window.scroll_content->size() == window.grid->minimumSize().expandedTo(window.scroll->viewport()->size());
}

// Runs one step of a scripted use of the window: "search:TEXT", "scroll:Y"
// ("scroll:end" for the bottom) or "resize:WxH".
void apply_step(BrowseModelsWindow &window, const QString &step)
{
    // Takes everything after the first colon, so "search:" gives an empty text and clears the
    // search.
    const QString argument = step.section(u':', 1);
    if (step.startsWith(u"search:")) {
        window.search_input->setText(argument);
    } else if (step.startsWith(u"scroll:")) {
        QScrollBar *bar = window.scroll->verticalScrollBar();
        // The maximum is read when the step runs. It is current because the step before waited for
        // its layout.
        bar->setValue(argument == u"end" ? bar->maximum() : argument.toInt());
    } else if (step.startsWith(u"resize:")) {
        // "1000x1400" is split at the x into width 1000 and height 1400.
        window.resize(argument.section(u'x', 0, 0).toInt(), argument.section(u'x', 1).toInt());
    } else {
        QFAIL(qPrintable(step));
    }
    // Each step ends only when the grid has settled, so the next one works with the right scroll
    // range and positions.
    QTRY_VERIFY_WITH_TIMEOUT(laid_out(window), 10000);
}

// Looks among the shown cards only: a model that the search or a filter hides gives null, like an
// unknown name.
ModelCard *card_named(const BrowseModelsWindow &window, const QString &name)
{
    for (ModelCard *card : cards(window))
        if (card->model.name == name)
            return card;
    return nullptr;
}

} // namespace

// Records the pages handed to the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this by its name through the meta-object, so it must stay a slot
    // called "open" that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Notes the override cursor each time a widget gets a child.
class CursorWatcher : public QObject
{
public:
    // One value per child added. -1 stands for no override cursor and cannot clash with a shape,
    // as the Qt::CursorShape values start at 0.
    QList<int> shapes;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Installed on the application, the filter sees the events of all widgets, so every child
        // added while a window is built gives one sample.
        if (event->type() == QEvent::ChildAdded) {
            const QCursor *cursor = QApplication::overrideCursor();
            shapes.append(cursor ? int(cursor->shape()) : -1);
        }
        // False lets the event go on to its receiver; the watcher only looks.
        return false;
    }
};

// Each test builds its own windows, but the URL handler, the dialog handler and history and the
// screen override are shared by the whole process. A test that changes one of the handlers or the
// override has to put it back, or later tests run with it.
class TestBrowseModelsWindow : public QObject
{
    Q_OBJECT

    UrlRecorder urls;

private slots:
    void initTestCase()
    {
        // Every https page a card opens lands in the recorder, so no browser starts. The handler
        // points at a member of this object and is therefore unset in cleanupTestCase.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        // Dialogs get a default answer at once, so no test waits for a person to press a button.
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Runs before each data row too, so the recorded pages and dialogs belong to the current row
    // alone.
    void init()
    {
        urls.opened.clear();
        DialogProvider::history().clear();
    }

    void opens_with_every_card()
    {
        // The first rectangle is the whole screen, the second the part left for windows, here 40
        // pixels lower in height. The expected geometry below is worked out from the second.
        ScreenManager::set_screen_override(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040));
        CursorWatcher watcher;
        // The filter is in place only while the constructor runs, so each sample comes from
        // building the window and its cards.
        qApp->installEventFilter(&watcher);
        BrowseModelsWindow window;
        qApp->removeEventFilter(&watcher);
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
        // The wait cursor shows while the window and its cards are built, and is gone after.
        QVERIFY(watcher.shapes.size() > 175);
        // Equal counts mean that no sample was taken without the wait cursor, neither a -1 nor
        // another shape.
        QCOMPARE(watcher.shapes.count(int(Qt::WaitCursor)), watcher.shapes.size());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(window.windowTitle(), QStringLiteral("Browse Models"));
        // 80% of the available 1920x1040 is 1536x832, and centring it leaves 192 pixels at the
        // left and 104 at the top.
        QCOMPARE(window.geometry(), QRect(192, 104, 1536, 832));
        QCOMPARE(window.filter_status_label->text(), QStringLiteral("Showing all models"));
        QVERIFY(window.clear_filter_button->isHidden());
        QCOMPARE(window.search_input->placeholderText(), QStringLiteral("Search models..."));

        const QList<ModelCard *> all = cards(window);
        QCOMPARE(all.size(), 175);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first card reaches the top margin of 9 only when the grid has been laid out, so this
        // wait must come before the positions are read.
        QTRY_COMPARE_WITH_TIMEOUT(all.first()->y(), 9, 10000);
        // Catalogue order, two to a row, rows 20 pixels apart, each card centred in
        // its half of the width; the last row holds one card on the left.
        const int half = (window.scroll_content->width() - 2 * 9 - 20) / 2;
        // For a content width of 1518, half is (1518 - 18 - 20) / 2 = 740. A card of 480 leaves
        // 260 over, so the left column starts at 9 + 130 = 139 and the right one at 139 + 760 =
        // 899.
        const QPoint origin(9 + (half - ModelCard::CARD_WIDTH) / 2, 9);
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(all.at(i)->model.name, models().at(i).name);
            // The remainder gives the column and the quotient the row: card 5 stands in the right
            // column of the third row, 520 pixels below the first. A row takes 260, the card's 240
            // and a gap of 20.
            QCOMPARE(all.at(i)->pos(), origin + QPoint((i % 2) * (half + 20), (i / 2) * 260));
            QCOMPARE(all.at(i)->size(), QSize(ModelCard::CARD_WIDTH, ModelCard::CARD_HEIGHT));
        }
        // 175 cards take 88 rows. 88 * 260 counts a gap below the last row as well, so 20 comes
        // off, and the two margins bring the height to 22878.
        QCOMPARE(window.scroll_content->height(), 9 + 88 * 260 - 20 + 9);
        QVERIFY(window.empty_label->isHidden());
        QVERIFY(window.filter_window.isNull()); // made only when first asked for
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("status");
        QTest::newRow("lower case") << "llama" << 21 << "Showing 21 of 175 models";
        QTest::newRow("capitals") << "LLAMA" << 21 << "Showing 21 of 175 models";
        QTest::newRow("mixed case") << "LlAmA" << 21 << "Showing 21 of 175 models";
        // Only two names hold "vision", while 13 models carry it as a tag, so the search does not
        // look at tags.
        QTest::newRow("names only") << "vision" << 2 << "Showing 2 of 175 models";
        // The space at the end counts as part of the text, and no model name has one after
        // "llama".
        QTest::newRow("not trimmed") << "llama " << 0 << "Showing 0 of 175 models";
        QTest::newRow("description words not searched") << "distilled" << 0 << "Showing 0 of 175 models";
        // The dot is taken literally. As a pattern it would match all 175 names.
        QTest::newRow("dot") << "." << 17 << "Showing 17 of 175 models";
        QTest::newRow("one exact") << "command-r7b-arabic" << 1 << "Showing 1 of 175 models";
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(int, shown);
        QFETCH(QString, status);
        BrowseModelsWindow window;
        // The cards are counted straight after setText, without a wait, so the search has to take
        // effect within the call.
        window.search_input->setText(text);
        QCOMPARE(cards(window).size(), shown);
        QCOMPARE(window.filter_status_label->text(), status);
        QVERIFY(!window.clear_filter_button->isHidden());
        // With no card shown this loop checks nothing; the count above covers that row.
        for (const QString &name : card_names(window))
            QVERIFY(name.contains(text.toLower()));
        // The notice and the cards exclude each other: it is shown exactly when the count is 0.
        QCOMPARE(window.empty_label->isHidden(), shown != 0);
        if (shown == 0) {
            // The notice fills the grid's width alone.
            QCOMPARE(window.empty_label->text(), QStringLiteral("No models match your filters"));
            // The notice has a meaningful geometry only after a layout pass, so the window is
            // shown for this row alone.
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The content area less the grid's margins, that is, both columns and the gap between
            // them.
            const QRect area = window.scroll_content->rect().marginsRemoved(window.grid->contentsMargins());
            QTRY_COMPARE_WITH_TIMEOUT(window.empty_label->geometry(), area, 10000);
        }
        window.search_input->clear();
        QCOMPARE(cards(window).size(), 175);
        QCOMPARE(window.filter_status_label->text(), QStringLiteral("Showing all models"));
        QVERIFY(window.clear_filter_button->isHidden());
    }

    void search_vision_names()
    {
        BrowseModelsWindow window;
        window.search_input->setText(QStringLiteral("vision"));
        // The result keeps the catalogue's order; sorted by name, granite would come first.
        QCOMPARE(card_names(window), (QStringList{"llama3.2-vision", "granite3.2-vision"}));
    }

    void cards_are_reused()
    {
        BrowseModelsWindow window;
        const QList<ModelCard *> all = cards(window);
        // Gathers each card ever shown. A card made anew during a search would make the set larger
        // than the catalogue.
        QSet<ModelCard *> seen(all.cbegin(), all.cend());
        ModelCard *first = all.first();
        const QString first_name = first->findChild<QLabel *>(QStringLiteral("ModelName"))->text();
        const QString first_description = first->findChild<QLabel *>(QStringLiteral("ModelDescription"))->text();
        // The texts narrow the list, switch it, empty it and widen it again, ending with all the
        // cards, so cards are hidden and shown in several ways.
        for (const QString &text : QStringList{"qwen", "llama", "vision", "zzz", "qw", ""}) {
            window.search_input->setText(text);
            // Carries out any pending deleteLater calls now, so the count below holds only cards
            // that live on and not some that wait for the event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (ModelCard *card : cards(window))
                seen.insert(card);
            // No more than one card per catalogue model ever exists.
            QCOMPARE(window.scroll_content->findChildren<ModelCard *>().size(), models().size());
        }
        // The set started with all 175 cards, so the same size at the end means that no other card
        // took part.
        QCOMPARE(seen.size(), models().size());
        // A card shown again is the same object, with the same texts.
        QCOMPARE(cards(window).first(), first);
        QVERIFY(!first->isHidden());
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("ModelName"))->text(), first_name);
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("ModelDescription"))->text(), first_description);
    }

    void filters_and_search_combine()
    {
        BrowseModelsWindow window;
        FilterCriteria criteria;
        criteria.tags = {QStringLiteral("vision")};
        // Calls the slot directly, so the result depends on the criteria alone and no filter
        // window is made.
        window.on_filters_applied(criteria);
        QCOMPARE(window.current_filters, criteria);
        QCOMPARE(cards(window).size(), 13);
        QCOMPARE(window.filter_status_label->text(), QStringLiteral("Showing 13 of 175 models"));
        QVERIFY(!window.clear_filter_button->isHidden());
        window.search_input->setText(QStringLiteral("llama"));
        // A card has to pass both tests: 13 models have the vision tag, and three of those have
        // "llama" in their name. Two of the three do not have "vision" in it, so the tag and not
        // the name let them through.
        QCOMPARE(card_names(window), (QStringList{"llama3.2-vision", "llava-llama3", "llama4"}));
        window.search_input->clear();
        QCOMPARE(cards(window).size(), 13);
        QVERIFY(!window.clear_filter_button->isHidden()); // the criteria still hold
        // The match needs no window. The first model, deepseek-r1, has no vision tag.
        QCOMPARE(BrowseModelsWindow::model_matches_filter(models().first(), criteria), false);
    }

    void filter_window_lifecycle()
    {
        BrowseModelsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.filter_button->click();
        // The QPointer turns null if the window is deleted, so a filter window that was thrown
        // away on closing would show up in the checks after it.
        QPointer<FilterWindow> filters = window.filter_window;
        QVERIFY(filters);
        QVERIFY(filters->isVisible());
        // Although it has a parent, which deletes it along with itself, it is a window of its own
        // and not drawn inside the browse window.
        QVERIFY(filters->isWindow());
        QCOMPARE(filters->parent(), &window);
        QCOMPARE(filters->windowTitle(), QStringLiteral("Filter Options"));
        const QPoint corner = window.filter_button->mapToGlobal(window.filter_button->rect().bottomLeft());
        // The window opens level with the button's lower edge, its left side 250 pixels to the
        // left of the button's.
        QCOMPARE(filters->pos(), QPoint(corner.x() - 250, corner.y()));
        QStringList tabs;
        for (int i = 0; i < filters->tabs->count(); ++i)
            tabs.append(filters->tabs->tabText(i));
        QCOMPARE(tabs, (QStringList{"Tags", "Company", "Size"}));
        QCOMPARE(filters->tag_checkboxes.labels(), FilterWindow::TAG_LABELS);
        QCOMPARE(filters->company_checkboxes.labels(), FilterWindow::COMPANY_LABELS);
        QCOMPARE(filters->size_checkboxes.labels(), FilterWindow::SIZE_LABELS);

        // Ticking and closing changes nothing, and the tick is kept.
        filters->tag_checkboxes["Vision"]->setChecked(true);
        filters->close_button->click();
        QVERIFY(!filters->isVisible());
        QCOMPARE(cards(window).size(), 175);
        window.filter_button->click();
        QCOMPARE(window.filter_window.data(), filters.data()); // reused
        QVERIFY(filters->isVisible());
        QVERIFY(filters->tag_checkboxes["Vision"]->isChecked());

        // Apply filters and closes.
        filters->company_checkboxes["Llama"]->setChecked(true);
        filters->apply_button->click();
        QVERIFY(!filters->isVisible());
        // The Vision tick from before the closing is still set, so Apply sends the tag and the
        // company together and a model has to meet both.
        QCOMPARE(card_names(window), (QStringList{"llama3.2-vision", "llava-llama3", "llama4"}));
        // The checkbox says "Vision", the criteria hold "vision": labels are put in lower case
        // when they are collected.
        QCOMPARE(window.current_filters.tags, QSet<QString>{QStringLiteral("vision")});
        QCOMPARE(window.current_filters.companies, QSet<QString>{QStringLiteral("llama")});

        // Clear All shows everything at once and leaves the window open.
        window.filter_button->click();
        filters->clear_button->click();
        QVERIFY(filters->isVisible());
        QCOMPARE(cards(window).size(), 175);
        QVERIFY(window.current_filters.is_empty());
        QVERIFY(!filters->tag_checkboxes["Vision"]->isChecked());
        filters->close();
    }

    // Before its first opening the filter window stands in the centre of the screen.
    void filter_window_geometry_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        // The width is 20% of 1920, so 384, and the height 25% of 1040, so 260. Centred, that
        // leaves 768 at the left and 390 at the top.
        QTest::newRow("large screen") << QRect(0, 0, 1920, 1040) << QRect(768, 390, 384, 260);
        // The shares would be 200x150, below the minimum of 280x250. The minimum is centred
        // instead: (1000 - 280) / 2 = 360 and (600 - 250) / 2 = 175.
        QTest::newRow("minimum wins") << QRect(0, 0, 1000, 600) << QRect(360, 175, 280, 250);
    }
    void filter_window_geometry()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        // The override has to be set before the constructor, which takes the geometry from it, and
        // it is lifted right after so that no later test sees this screen.
        ScreenManager::set_screen_override(available, available);
        QWidget owner;
        FilterWindow filters(&owner);
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
        QVERIFY(filters.isWindow());
        QCOMPARE(filters.geometry(), geometry);
    }

    void collects_lower_case_criteria()
    {
        BrowseModelsWindow window;
        window.open_filter_window();
        FilterWindow *filters = window.filter_window;
        filters->tag_checkboxes["Embedding"]->setChecked(true);
        filters->company_checkboxes["DeepSeek"]->setChecked(true);
        filters->size_checkboxes["Medium"]->setChecked(true);
        filters->size_checkboxes["Large"]->setChecked(true);
        FilterCriteria expected;
        expected.tags = {QStringLiteral("embedding")};
        expected.companies = {QStringLiteral("deepseek")};
        expected.sizes = {QStringLiteral("medium"), QStringLiteral("large")};
        // Collecting only reads the checkboxes. Several ticks on one tab end up together in one
        // set, as Medium and Large do here.
        QCOMPARE(filters->collect_filter_criteria(), expected);
        // The spy starts after the collecting, so the one signal it counts comes from
        // apply_filters.
        QSignalSpy applied(filters, &FilterWindow::filters_applied);
        filters->apply_filters();
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.first().first().value<FilterCriteria>(), expected);
        filters->close();
    }

    void console_lines()
    {
        BrowseModelsWindow window;
        window.open_filter_window();
        FilterWindow *filters = window.filter_window;
        filters->tag_checkboxes["Vision"]->setChecked(true);
        filters->company_checkboxes["Qwen"]->setChecked(true);
        filters->company_checkboxes["Gemma"]->setChecked(true);
        // The capture starts after the boxes are ticked, so it holds just what the two clicks
        // print.
        StdoutCapture out;
        filters->apply_button->click();
        filters->clear_button->click(); // works on the hidden window too
        // The names within a set are printed sorted: gemma stands before qwen although Qwen was
        // ticked first. An empty set is printed as set().
        const QString chosen = QStringLiteral("FilterCriteria(tags={'vision'}, companies={'gemma', 'qwen'}, sizes=set())");
        const QString none = QStringLiteral("FilterCriteria(tags=set(), companies=set(), sizes=set())");
        // Clearing goes the same way as applying: it also ends in a "Filters applied" line, with
        // empty criteria.
        QCOMPARE(out.lines(), (QStringList{"Applying filters: " + chosen, "Filters applied: " + chosen,
                                           "Clearing all filters", "Filters applied: " + none}));
        filters->close();
    }

    void clear_filters_resets_everything()
    {
        BrowseModelsWindow window;
        window.open_filter_window();
        window.filter_window->size_checkboxes["Small"]->setChecked(true);
        window.filter_window->apply_filters();
        // Counted before the search is typed, so the size filter alone accounts for the 70 cards.
        QCOMPARE(cards(window).size(), 70);
        window.search_input->setText(QStringLiteral("qwen"));
        QVERIFY(!window.clear_filter_button->isHidden());
        // One click has to undo three things: the search text, the criteria and the ticks in the
        // filter window, which is closed by now but keeps its boxes.
        window.clear_filter_button->click();
        QVERIFY(window.search_input->text().isEmpty());
        QVERIFY(window.current_filters.is_empty());
        QVERIFY(!window.filter_window->size_checkboxes["Small"]->isChecked());
        QCOMPARE(cards(window).size(), 175);
        QCOMPARE(window.filter_status_label->text(), QStringLiteral("Showing all models"));
        QVERIFY(window.clear_filter_button->isHidden());
        window.filter_window->close();
    }

    void card_content()
    {
        BrowseModelsWindow window;
        ModelCard *card = card_named(window, QStringLiteral("deepseek-r1"));
        QVERIFY(card);
        QCOMPARE(card->objectName(), QStringLiteral("ModelCard"));
        QCOMPARE(card->size(), QSize(480, 240));
        QCOMPARE(card->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(card->hasMouseTracking());
        // Gathers the texts of all the labels in the card, chips included. Labels without a text,
        // such as one that shows only a picture, are left out.
        QStringList texts;
        for (const QLabel *label : card->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("deepseek-r1")));
        QVERIFY(texts.contains(models().first().description));
        // One company, two tags and the first and last size, each a label of its own.
        for (const char *chip : {"deepseek", "thinking", "tools", "1.5b", "671b"})
            QVERIFY2(texts.contains(QLatin1StringView(chip)), chip);
        QCOMPARE(card->download_button->size(), QSize(42, 42));
        QVERIFY(card->download_button->text().isEmpty());
        QVERIFY(!card->download_button->icon().isNull());
        // Logos are loaded once and shared by every card.
        const QPixmap logo = ModelCard::logo_pixmap(card->model.icon);
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() <= 48 && logo.height() <= 48);
        // Equal cache keys mean that both pixmaps share the same data. A logo loaded twice from
        // its file would have two keys.
        QCOMPARE(ModelCard::logo_pixmap(card->model.icon).cacheKey(), logo.cacheKey());
        // A logo that cannot be found gives a null pixmap, so the caller must be ready for one.
        QVERIFY(ModelCard::logo_pixmap(QStringLiteral("assets/models_logo/missing.png")).isNull());
    }

    // Long descriptions end after the last line that fits whole, with an ellipsis.
    void description_lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines_high"); // box height in whole lines (-1: half a line)
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fits") << "alpha beta" << 400 << 3 << QStringList{"alpha beta"};
        // Two words in a box of two lines: the text ends on the last line, so no ellipsis is
        // added.
        QTest::newRow("fits exactly") << "alpha beta" << 0 << 2 << QStringList{"alpha", "beta"};
        // "gamma" finds no room, so the ellipsis goes on the last line that fits, and the line has
        // to stay within the width with it.
        QTest::newRow("left over") << "alpha beta gamma" << 0 << 2 << QStringList{"alpha", "beta\u2026"};
        // The comma after "alpha" is dropped first, so the line does not end in a comma and an
        // ellipsis.
        QTest::newRow("no punctuation before the ellipsis")
            << "alpha, beta, gamma" << 0 << 1 << QStringList{"alpha\u2026"};
        // In half a line no text is shown at all, not even the ellipsis.
        QTest::newRow("less than a line") << "alpha beta" << 400 << -1 << QStringList{};
        QTest::newRow("empty") << "" << 400 << 2 << QStringList{};
    }
    void description_lines()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, lines_high);
        QFETCH(QStringList, expected);
        QFont font;
        // A size in pixels does not depend on the screen's resolution, unlike one in points.
        font.setPixelSize(12);
        const QFontMetrics metrics(font);
        // Width 0 in the table: just wide enough for "beta" and an ellipsis, not for two words.
        if (width == 0)
            width = std::max(metrics.horizontalAdvance(QStringLiteral("beta\u2026")),
                             metrics.horizontalAdvance(QStringLiteral("alpha\u2026")))
                    + 2;
        // The last line needs its height but no spacing below it. With a height of 14 and a
        // spacing of 16, three lines take 2 * 16 + 14 = 46 pixels.
        const int height = lines_high < 0 ? metrics.height() / 2
                                          : (lines_high - 1) * metrics.lineSpacing() + metrics.height();
        QCOMPARE(DescriptionLabel::fitted_lines(text, font, width, height), expected);
    }

    // A card paints no part of a description line that does not fit whole.
    void description_is_cut_between_lines()
    {
        BrowseModelsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModelCard *card = cards(window).first();
        auto *label = card->findChild<DescriptionLabel *>(QStringLiteral("ModelDescription"));
        QVERIFY(label);
        QCOMPARE(label->text(), card->model.description); // the full text stays the label's text
        QVERIFY(label->maximumHeight() <= 96);
        // Twice the longest description overflows the card whatever the font.
        label->setText(card->model.description + u' ' + card->model.description);
        // The box that the lines are fitted into has to lie within the label, or text could be
        // drawn over its edge.
        const QRect box = label->text_box();
        QVERIFY(label->contentsRect().contains(box));
        const QStringList lines = label->shown_lines();
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));

        // The whole text shows as a tool tip, only when it is cut.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
        // The event is sent directly, so the tip does not depend on where the real mouse pointer
        // is or how long it rests.
        QApplication::sendEvent(label, &help);
        QCOMPARE(QToolTip::text(), label->text());

        const QImage image = label->grab().toImage();
        // Rows are scanned from the top down, so the last hit is the lowest row with a pixel
        // brighter than 0x50. If nothing was drawn it stays -1 and the next check fails.
        int lowest_ink = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(image.pixel(x, y)) > 0x50)
                    lowest_ink = y;
        QVERIFY(lowest_ink > box.top());
        // Four shown lines with a spacing of 16 have to end within 64 pixels of the box's top. Ink
        // below that would be the upper part of a fifth line.
        QVERIFY2(lowest_ink < box.top() + int(lines.size()) * label->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(lowest_ink)));

        label->setText(QStringLiteral("Short."));
        QCOMPARE(label->shown_lines(), QStringList{QStringLiteral("Short.")});
        QApplication::sendEvent(label, &help);
        // Qt takes a tool tip away after a short delay, so this has to wait for it.
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A description's lines follow a change of its box, text or font.
    void description_lines_follow_changes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("narrower") << "narrower";
        QTest::newRow("shorter") << "shorter";
        QTest::newRow("text") << "text";
        QTest::newRow("font") << "font";
    }
    void description_lines_follow_changes()
    {
        QFETCH(QString, change);
        QFont font;
        font.setPixelSize(12);
        const QFontMetrics metrics(font);
        const auto lines_high = [&metrics](int lines) { return (lines - 1) * metrics.lineSpacing() + metrics.height(); };
        // Long enough to fill the three lines with words to spare, so that each of the changes
        // gives other lines.
        DescriptionLabel label(QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu"
                                              " xi omicron pi rho sigma tau upsilon phi chi psi omega"));
        label.setWordWrap(true);
        label.setFont(font);
        label.resize(metrics.horizontalAdvance(QStringLiteral("alpha beta gamma delta epsilon")), lines_high(3));
        // Works the lines out from the label's present text, font and box, as a measure for the
        // lines the label itself reports.
        const auto fitted = [&label] {
            const QRect box = label.text_box();
            return DescriptionLabel::fitted_lines(label.text(), label.font(), box.width(), box.height());
        };
        const QStringList before = label.shown_lines();
        QCOMPARE(before.size(), 3);
        // Asking again without a change gives the same lines.
        QCOMPARE(label.shown_lines(), before);

        if (change == u"narrower") {
            label.resize(label.width() / 2, label.height());
        } else if (change == u"shorter") {
            label.resize(label.width(), lines_high(2));
        } else if (change == u"text") {
            label.setText(QStringLiteral("Short."));
        } else {
            // The box stays as it is, so the larger font leaves room for fewer words.
            font.setPixelSize(16);
            label.setFont(font);
        }
        const QStringList after = label.shown_lines();
        // Both checks are needed: this one shows that the change had an effect, the next that the
        // lines are right for the new state and not left from before.
        QVERIFY(after != before);
        QCOMPARE(after, fitted());
    }

    // Once opened, and after any search or filter change, scroll or resize,
    // the cards in view are whole (content shown) and look as they would with
    // every card whole.
    void cards_in_view_look_whole_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("just opened") << QStringList{};
        QTest::newRow("opened, scrolled") << QStringList{"scroll:2500"};
        QTest::newRow("search cleared") << QStringList{"search:llama", "search:"};
        QTest::newRow("cleared, scrolled") << QStringList{"search:llama", "search:", "scroll:3000"};
        QTest::newRow("cleared, scrolled to the end") << QStringList{"search:qwen", "search:", "scroll:end"};
        QTest::newRow("cleared while scrolled") << QStringList{"scroll:2000", "search:llama", "search:"};
        // With fewer cards the scroll range shrinks, so the bar is moved back to the new end and
        // other cards come into view without a scroll step.
        QTest::newRow("narrowed while scrolled to the end") << QStringList{"search:llama", "search:", "scroll:end", "search:qwen"};
        QTest::newRow("widened again while scrolled")
            << QStringList{"search:llama", "search:", "scroll:6000", "search:qwen", "scroll:end", "search:"};
        // A taller window uncovers cards below without any move of the scroll bar.
        QTest::newRow("window made taller") << QStringList{"search:llama", "search:", "scroll:1500", "resize:1000x1400"};
        QTest::newRow("nothing matches, then all") << QStringList{"scroll:4000", "search:zzz", "search:"};
    }
    void cards_in_view_look_whole()
    {
        QFETCH(QStringList, steps);
        BrowseModelsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(laid_out(window), 10000);
        for (const QString &step : steps)
            apply_step(window, step);

        // The same search, size and scroll position in a window with every card whole.
        BrowseModelsWindow fresh;
        // Shows the content of every card in the reference window, in view or not, so its picture
        // cannot depend on which cards were filled in time.
        for (ModelCard *card : fresh.model_cards)
            card->set_content_shown(true);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        // The order matters: the size and the search set the scroll range, and a position set
        // before them could be cut off or moved.
        apply_step(fresh, QStringLiteral("resize:%1x%2").arg(window.width()).arg(window.height()));
        apply_step(fresh, QStringLiteral("search:") + window.search_input->text());
        apply_step(fresh, QStringLiteral("scroll:%1").arg(window.scroll->verticalScrollBar()->value()));
        // If the scroll position was not taken over, the pictures below would differ for a reason
        // that has nothing to do with the cards.
        QCOMPARE(fresh.scroll->verticalScrollBar()->value(), window.scroll->verticalScrollBar()->value());

        QCOMPARE(card_names(window), card_names(fresh));
        // Scrolling moves the content up, so its position is the negative offset: scrolled by 2500
        // it stands at y = -2500, and the view starts at 2500 in the content's coordinates, the
        // same ones the cards use.
        const QRect view(-window.scroll_content->pos(), window.scroll->viewport()->size());
        int in_view = 0;
        for (ModelCard *card : cards(window)) {
            // Cards that are only partly in view count as well, since their visible part is drawn.
            if (!card->geometry().intersects(view))
                continue;
            ++in_view;
            QVERIFY2(card->content_shown(), qPrintable(card->model.name));
            QVERIFY(card->download_button->isVisible());
        }
        // Keeps the loop from passing without having checked a card. Each row leaves at least two
        // in view.
        QVERIFY(in_view >= 2);
        QCOMPARE(window.scroll->viewport()->grab().toImage(), fresh.scroll->viewport()->grab().toImage());
    }

    // Tab walks the download buttons of every shown card in catalogue order,
    // also of the cards shown again out of view; Shift+Tab from the search
    // field wraps round to the last card and walks back.
    void tab_walks_every_card_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("forward from the first card") << true;
        QTest::newRow("backward from the search field") << false;
    }
    void tab_walks_every_card()
    {
        QFETCH(bool, forward);
        BrowseModelsWindow window;
        window.show();
        // Being exposed is not enough here: the application has a focus widget only while one of
        // its windows is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Narrowing and clearing hides most cards and shows them again, which is the state the
        // walk has to work in.
        apply_step(window, QStringLiteral("search:llama"));
        apply_step(window, QStringLiteral("search:"));
        QList<ModelCard *> order = cards(window);
        QCOMPARE(order.size(), 175);
        // Going forward, the first card holds the focus at the start and is taken off the list,
        // leaving 174 steps. Going back from the search field, all 175 cards are still to come.
        QWidget *start = forward ? order.takeFirst()->download_button : static_cast<QWidget *>(window.search_input);
        if (!forward)
            std::reverse(order.begin(), order.end());
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);
        for (const ModelCard *card : order) {
            // The key goes to whatever has the focus now, so one wrong step is caught at the next
            // check.
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), card->download_button);
        }
    }

    void card_clicks_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("card, left") << "card" << int(Qt::LeftButton) << true;
        // The description lies on top of the card, so a click on it has to reach the card all the
        // same.
        QTest::newRow("label, left") << "label" << int(Qt::LeftButton) << true;
        QTest::newRow("card, right") << "card" << int(Qt::RightButton) << false;
        QTest::newRow("card, middle") << "card" << int(Qt::MiddleButton) << false;
        // The button keeps its click to itself: a download dialog is made, and the card does not
        // open its page too.
        QTest::newRow("download button") << "button" << int(Qt::LeftButton) << false;
    }
    void card_clicks()
    {
        QFETCH(QString, where);
        QFETCH(int, button);
        QFETCH(bool, opens);
        BrowseModelsWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModelCard *card = cards(window).first();
        QWidget *target = card;
        if (where == u"label")
            target = card->findChild<QLabel *>(QStringLiteral("ModelDescription"));
        else if (where == u"button")
            target = card->download_button;
        QTest::mouseClick(target, Qt::MouseButton(button), {}, QPoint(5, 5));
        if (opens)
            QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://ollama.com/library/deepseek-r1"))});
        else
            QVERIFY(urls.opened.isEmpty());
        // The comparison is made against 1 for the download button and 0 for every other target,
        // so a click on the card itself starts no download.
        QCOMPARE(window._downloads.size(), where == u"button" ? 1 : 0);
    }

    void library_page_path()
    {
        // The name is put in lower case and its spaces become hyphens.
        QCOMPARE(ModelCard::library_url(QStringLiteral("My Model 2")),
                 QUrl(QStringLiteral("https://ollama.com/library/my-model-2")));
    }

    void download_dialogs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("sizes");
        QTest::newRow("deepseek-r1") << "deepseek-r1" << QStringList{"1.5b", "7b", "8b", "14b", "32b", "70b", "671b"};
        // For these models "latest" is the only size on offer, so their dialogs still have
        // something to pull.
        for (const char *name : {"nomic-embed-text", "wizardlm", "llama-pro", "goliath"})
            QTest::newRow(name) << name << QStringList{"latest"};
    }
    void download_dialogs()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, sizes);
        BrowseModelsWindow window;
        window.search_input->setText(name);
        // The search may leave other models whose names hold the same text, so the card is picked
        // by its full name.
        ModelCard *card = card_named(window, name);
        QVERIFY(card);
        card->download_button->click();
        QCOMPARE(window._downloads.size(), 1);
        DownloadManager *dialog = window._downloads.first();
        QCOMPARE(dialog->parent(), &window);
        QCOMPARE(dialog->model_name, name);
        QCOMPARE(dialog->sizes, sizes);
        QCOMPARE(DialogProvider::history().last().kind, QStringLiteral("dialog"));
        QCOMPARE(DialogProvider::history().last().title, QStringLiteral("Download Manager"));
        // A second request makes a new dialog; both stay.
        card->download_button->click();
        QCOMPARE(window._downloads.size(), 2);
        QVERIFY(window._downloads.at(1) != dialog);
    }

    // A pull started in a browse window runs on when the window goes, and the
    // Local Models tab lists the new model without a Refresh.
    void downloads_outlive_the_window()
    {
        // The fake has to be set up before the tab and the window are made, so that they find its
        // model list and not that of a real Ollama.
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_MODELS_FILE", fake.write_file(QStringLiteral("models.txt"), "llama3.2:latest|a|2.0 GB|now\n"));
        // Slows the pull down, so there is time to close the window while it is still running.
        fake.set("FAKE_OLLAMA_PULL_DELAY", QStringLiteral("0.05"));
        ModelManagerWidget tab;
        QCOMPARE(tab.models_table->rowCount(), 1);
        auto window = std::make_unique<BrowseModelsWindow>();
        window->search_input->setText(QStringLiteral("qwen3"));
        card_named(*window, QStringLiteral("qwen3"))->download_button->click();
        DownloadManager *dialog = window->_downloads.last();
        dialog->size_combo->setCurrentText(QStringLiteral("8b"));
        dialog->start_download();
        // The download is followed apart from its dialog, which goes with the window. The QPointer
        // would turn null if the download went too.
        QPointer<Download> download = dialog->download;
        // Some progress has to be seen first, so that the window is closed in the middle of a pull
        // and not before it began.
        QTRY_VERIFY_WITH_TIMEOUT(download->percent() > 0, 30000);
        window.reset(); // closes its dialogs too
        QVERIFY(download->is_running());
        window = std::make_unique<BrowseModelsWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(!download->is_running(), 60000);
        QCOMPARE(download->state(), Download::State::Succeeded);
        // The download ends before the tab has read the list again, so the second row is waited
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(tab.models_table->rowCount(), 2, 30000);
        QCOMPARE(tab.models_table->item(1, 0)->text(), QStringLiteral("qwen3:8b"));
        // One pull in the log and no SIGTERM: closing the window neither stopped the download nor
        // did the second window start it again.
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull qwen3:8b")), 1);
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull got SIGTERM")), 0);
    }

    // Size chips of installed tags carry a tick, kept current after a pull and a delete.
    void installed_marks()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_MODELS_FILE",
                 fake.write_file(QStringLiteral("models.txt"), "deepseek-r1:7b|a|4.7 GB|now\nllama3.2:latest|b|2.0 GB|now\n"));
        BrowseModelsWindow window;
        window.search_input->setText(QStringLiteral("deepseek-r1"));
        ModelCard *card = card_named(window, QStringLiteral("deepseek-r1"));
        // Chips are looked up by the plain size, whatever their text says. The tick arrives only
        // after the installed models have been read, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(card->size_chips.value(QStringLiteral("7b"))->text(), QStringLiteral("\u2713 7b"), 30000);
        QCOMPARE(card->size_chips.value(QStringLiteral("1.5b"))->text(), QStringLiteral("1.5b"));
        QCOMPARE(card->size_chips.value(QStringLiteral("7b"))->toolTip(), QStringLiteral("Installed"));

        // Started through the registry and not from the card, so the chip has to follow downloads
        // begun elsewhere.
        Download *pull = DownloadRegistry::instance().start(QStringLiteral("deepseek-r1"), QStringLiteral("1.5b"));
        QTRY_VERIFY_WITH_TIMEOUT(!pull->is_running(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(card->size_chips.value(QStringLiteral("1.5b"))->text(), QStringLiteral("\u2713 1.5b"), 30000);

        // Deleting in the Local Models tab unmarks the chip.
        DialogProvider::set_handler([](const DialogRequest &) {
            DialogAnswer answer;
            answer.button = QMessageBox::Yes;
            return answer;
        });
        ModelManagerWidget tab;
        tab.delete_model(QStringLiteral("deepseek-r1:7b"));
        // The handler is shared by the whole process, so the default one goes back before the next
        // check.
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
        QTRY_COMPARE_WITH_TIMEOUT(card->size_chips.value(QStringLiteral("7b"))->text(), QStringLiteral("7b"), 30000);
        // Only the deleted tag loses its tick; the size pulled above keeps its own.
        QCOMPARE(card->size_chips.value(QStringLiteral("1.5b"))->text(), QStringLiteral("\u2713 1.5b"));
    }
};

// QTEST_MAIN creates the QApplication that widgets need. The moc include after it has to stay,
// because classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestBrowseModelsWindow)
#include "tst_browse_models_window.moc"
