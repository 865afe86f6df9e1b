/*
 * Builds a scrolling page of cards from a fixed table of node categories, and a modal dialog
 * listing the nodes of the card that was opened. Each card's button keeps its own copy of a
 * category and passes it to explore_category, which runs the dialog. A choice made there comes
 * back as a signal carrying the node; the page holds it until the dialog has closed and then emits
 * the name together with the script. The script is looked up by name at that moment, so a node's
 * name is a lookup key as well as a caption.
 */
#include "features/node_templates.h"

#include "features/feature_widgets.h"
#include "core/run/template_scripts.h"
#include "utils/dialog_provider.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The selector matches the widgets below the page as well, so the scroll content and the count
// label set backgrounds of their own to escape it.
const char *const PAGE_STYLE = R"(
QWidget {
    background-color: #252526;
}
)";

// Followed by the tabs' scroll bar.
const char *const SCROLL_AREA_STYLE = R"(
QScrollArea {
    border: none;
    background: transparent;
}
)";

// Written for frames on purpose: the card's labels are frames too and take
// the same border and background.
const char *const CARD_STYLE = R"(
QFrame {
    background-color: #1e1e1e;
    border: 1px solid #3e3e42;
    border-radius: 6px;
}
QFrame:hover {
    border: 1px solid #007acc;
    background-color: #252526;
}
)";

// Plain declarations without a selector apply to the label that receives them. They win over the
// card's frame rule for the background and the corner radius, while the border, not set here,
// still comes from that rule.
const char *const COUNT_STYLE = R"(
color: #007acc;
background-color: rgba(14, 99, 156, 0.15);
padding: 6px 10px;
border-radius: 4px;
)";

const char *const VIEW_BUTTON_STYLE = R"(
QPushButton {
    padding: 8px 16px;
    background-color: #0e639c;
    color: white;
    text-align: left;
    border: none;
    border-radius: 6px;
    font-weight: 600;
}
QPushButton:hover {
    background-color: #1177bb;
}
QPushButton:pressed {
    background-color: #0d5a8f;
}
)";

// The main window's sheet gives every widget below it its own background;
// the dialog's labels are see-through so that they sit on the dialog's.
const char *const DIALOG_STYLE = R"(
QDialog {
    background-color: #252526;
}
QLabel {
    background: transparent;
}
)";

const char *const NODE_LIST_STYLE = R"(
QListWidget {
    background-color: #1e1e1e;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    padding: 8px;
}
QListWidget::item {
    padding: 12px;
    border-bottom: 1px solid #2d2d30;
    border-radius: 4px;
    margin: 2px 0px;
    color: #e0e0e0;
}
QListWidget::item:hover {
    background-color: #2d2d30;
}
QListWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
)";

// Stands out on a plain row and on the selected (blue) one alike.
const char *const USE_BUTTON_STYLE = R"(
QPushButton {
    padding: 2px 14px;
    background-color: #2d2d30;
    color: white;
    border: 1px solid #5a5a5e;
    border-radius: 4px;
}
QPushButton:hover {
    background-color: #1177bb;
    border: 1px solid #1177bb;
}
QPushButton:pressed {
    background-color: #0d5a8f;
}
)";

const char *const CLOSE_BUTTON_STYLE = R"(
QPushButton {
    padding: 8px 24px;
    background-color: #3e3e42;
    color: white;
    border: none;
    border-radius: 6px;
    font-weight: 600;
}
QPushButton:hover {
    background-color: #4e4e52;
}
QPushButton:pressed {
    background-color: #2e2e32;
}
)";

// A fixed-size picture of the icon; an empty label of the same size when the
// icon is missing, so the row keeps its layout.
QLabel *icon_label(const QIcon &icon, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    // QIcon::pixmap may return a picture smaller than the one asked for, so the fixed size above,
    // not the pixmap, is what keeps the titles aligned.
    if (!icon.isNull())
        label->setPixmap(icon.pixmap(size, size));
    return label;
}

} // namespace

// The name is the only thing passed to the lookup. Renaming a node in get_template_data therefore
// also changes which script is asked for, and the two must be changed together.
QString TemplateNode::code() const { return node_template_script(name); }

NodeTemplateWidget::NodeTemplateWidget(QWidget *parent) : QWidget(parent)
{
    setup_ui();
}

QIcon NodeTemplateWidget::get_icon(const QString &icon_name)
{
    return feature_icon(icon_name);
}

// Builds the whole table anew on each call and returns it by value. Callers that need a category
// after the list is gone must copy it, as the card buttons do.
QList<TemplateCategory> NodeTemplateWidget::get_template_data()
{
    // Fills a TemplateNode by position, name first and description second; swapping the members in
    // the struct would silently swap the texts, since both are strings.
    const auto node = [](const char *name, const char *description) {
        return TemplateNode{QString::fromUtf8(name), QString::fromUtf8(description)};
    };
    // The order here is the order of the cards, filled left to right and then down. The number
    // after the icon name is written by hand and is not derived from the node list, so adding a
    // fifth node to a category means changing its 4 to 5 as well.
    return {
        {QStringLiteral("Data Processing"), QStringLiteral("Extract, transform, and load data between sources"),
         QStringLiteral("bar-chart-2"), 4,
         {node("CSV Reader", "Read data from CSV files with customizable delimiters"),
          node("JSON Parser", "Parse and extract data from JSON structures"),
          node("Data Filter", "Filter data based on custom conditions"),
          node("Data Merger", "Combine multiple data sources into one")}},
        {QStringLiteral("File Operations"), QStringLiteral("File and folder manipulation tools"),
         QStringLiteral("folder"), 4,
         {node("File Reader", "Read content from text and binary files"),
          node("File Writer", "Write data to files with multiple formats"),
          node("Directory Scanner", "Scan and list files in directories recursively"),
          node("File Mover", "Move, copy, or rename files and folders")}},
        {QStringLiteral("Web Automation"), QStringLiteral("Web scraping and API integration"),
         QStringLiteral("globe"), 4,
         {node("HTTP Request", "Make HTTP/HTTPS requests with custom headers"),
          node("Web Scraper", "Extract data from websites using CSS selectors"),
          node("API Caller", "Call REST APIs with authentication support"),
          node("HTML Parser", "Parse and extract data from HTML content")}},
        {QStringLiteral("Text Processing"), QStringLiteral("Text manipulation and analysis"),
         QStringLiteral("type"), 4,
         {node("Text Splitter", "Split text by delimiters or patterns"),
          node("Regex Matcher", "Match and extract text using regular expressions"),
          node("Text Combiner", "Concatenate multiple text inputs"),
          node("Formatter", "Format text using templates and variables")}},
        {QStringLiteral("AI & ML"), QStringLiteral("AI models and machine learning"), QStringLiteral("cpu"), 4,
         {node("Ollama LLM", "Run local LLM models with Ollama"),
          node("Image Generator", "Generate images using AI models"),
          node("Sentiment Analysis", "Analyze sentiment in text data"),
          node("Classifier", "Classify data using trained models")}},
        {QStringLiteral("Notifications"), QStringLiteral("Multi-platform alert systems"), QStringLiteral("bell"), 4,
         {node("Email Sender", "Send emails via SMTP with attachments"),
          node("Slack Bot", "Post messages to Slack channels"),
          node("SMS Sender", "Send SMS messages via Twilio or similar"),
          node("Discord Webhook", "Send notifications to Discord channels")}},
    };
}

void NodeTemplateWidget::setup_ui()
{
    setStyleSheet(QString::fromUtf8(PAGE_STYLE));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    layout->addWidget(styled_label(QStringLiteral("Node Templates"), segoe_font(20, QFont::Bold),
                                   QStringLiteral("color: #ffffff;"), this));
    layout->addWidget(styled_label(QStringLiteral("Pre-built automation nodes ready to use"), segoe_font(13),
                                   QStringLiteral("color: #a0a0a0; margin-bottom: 16px;"), this));

    QScrollArea *scroll = vertical_scroll_area(this);
    scroll->setStyleSheet(QString::fromUtf8(SCROLL_AREA_STYLE) + vertical_scroll_bar_style());

    auto *content = new QWidget(scroll);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    // The grid must exist before create_template_cards runs, because that method adds to it
    // through the member. The right margin of 16 keeps a gap between the cards and the scroll bar.
    grid_layout = new QGridLayout(content);
    grid_layout->setSpacing(16);
    grid_layout->setContentsMargins(0, 0, 16, 0);
    create_template_cards();
    // The content is handed over after its layout is in place, as QScrollArea requires for the
    // widget to be sized and shown properly. From here on the scroll area owns it.
    scroll->setWidget(content);
    layout->addWidget(scroll);
}

// Lays the categories out two to a row. With the six of the table, the cards take (0,0), (0,1),
// (1,0) and so on up to (2,1); the loop then ends with row at 3 and column at 0, and row 4 gets
// the stretch.
void NodeTemplateWidget::create_template_cards()
{
    const QList<TemplateCategory> categories = get_template_data();
    int row = 0;
    int column = 0;
    for (const TemplateCategory &category : categories) {
        grid_layout->addWidget(create_template_card(category), row, column);
        if (++column == 2) {
            column = 0;
            ++row;
        }
    }
    // The row after the one a next card would use takes the spare height, so
    // the cards stay at the top.
    grid_layout->setRowStretch(row + 1, 1);
}

// Returns a card without a parent; adding it to the grid gives it to the scroll content, which
// then owns it. A caller that does not put it in a layout has to delete it itself.
QFrame *NodeTemplateWidget::create_template_card(const TemplateCategory &template_data)
{
    auto *card = new QFrame();
    // The fixed height keeps both cards of a row equal however many lines their descriptions wrap
    // to; the stretch above the button takes up the difference, so the buttons line up.
    card->setFixedHeight(200);
    card->setStyleSheet(QString::fromUtf8(CARD_STYLE));
    auto *layout = new QVBoxLayout(card);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 18, 20, 18);

    auto *title_row = new QHBoxLayout();
    title_row->setSpacing(12);
    title_row->addWidget(icon_label(get_icon(template_data.icon), 32, card));
    title_row->addWidget(styled_label(template_data.title, segoe_font(14, QFont::Bold),
                                      QStringLiteral("color: #ffffff;"), card));
    title_row->addStretch();
    layout->addLayout(title_row);

    QLabel *description = styled_label(template_data.description, segoe_font(11),
                                       QStringLiteral("color: #a0a0a0;"), card);
    description->setWordWrap(true);
    layout->addWidget(description);

    // Shows the category's stated figure, not the length of its node list.
    layout->addWidget(styled_label(QStringLiteral("%1 nodes available").arg(template_data.count), segoe_font(9),
                                   QString::fromUtf8(COUNT_STYLE), card));
    layout->addStretch();

    auto *button = styled_button(get_icon(QStringLiteral("package")), QStringLiteral("  View Nodes"),
                                 segoe_font(10, 600), 36, QString::fromUtf8(VIEW_BUTTON_STYLE), card);
    // The category is captured by value. The reference passed in points into a list local to
    // create_template_cards, which is gone long before the button can be clicked.
    connect(button, &QPushButton::clicked, this, [this, template_data] { explore_category(template_data); });
    layout->addWidget(button);
    return card;
}

// Runs the dialog modally and reports the chosen node afterwards. The Use and Close buttons both
// end the dialog with accept, so its result cannot tell them apart; the choice is recognised by
// the signal alone.
void NodeTemplateWidget::explore_category(const TemplateCategory &category_data)
{
    NodeDetailsDialog dialog(category_data, this);
    // Stays empty when the dialog is closed without a choice, and an empty name is what suppresses
    // the request below. A template without a name could therefore never be requested.
    TemplateNode used;
    // Capturing the local by reference works because the dialog is itself local to this call and
    // emits while exec is still running. The node is copied out, so it does not depend on the
    // dialog's own data.
    connect(&dialog, &NodeDetailsDialog::template_used, this, [&used](const TemplateNode &node) { used = node; });
    DialogProvider::exec(dialog, dialog.windowTitle());
    // Once the dialog is gone, so that the editor that receives the node comes forward over nothing.
    if (!used.name.isEmpty())
        emit use_template_requested(used.name, used.code());
}

// The dialog keeps its own copy of the category, initialised before setup_ui reads it, so it does
// not matter how long the caller's object lives.
NodeDetailsDialog::NodeDetailsDialog(const TemplateCategory &category_data, QWidget *parent)
    : QDialog(parent), category_(category_data)
{
    setup_ui();
}

QIcon NodeDetailsDialog::get_icon(const QString &icon_name)
{
    return feature_icon(icon_name);
}

void NodeDetailsDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("%1 - Available Nodes").arg(category_.title));
    setMinimumSize(600, 500);
    setStyleSheet(QString::fromUtf8(DIALOG_STYLE));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(icon_label(get_icon(category_.icon), 36, this));
    header->addWidget(styled_label(category_.title, segoe_font(18, QFont::Bold), QStringLiteral("color: #ffffff;"),
                                   this));
    header->addStretch();
    layout->addLayout(header);

    QLabel *description = styled_label(category_.description, segoe_font(11),
                                       QStringLiteral("color: #a0a0a0; margin-bottom: 12px;"), this);
    description->setWordWrap(true);
    layout->addWidget(description);

    layout->addWidget(styled_label(QStringLiteral("Available Nodes:"), segoe_font(13, QFont::DemiBold),
                                   QStringLiteral("color: #ffffff; margin-top: 8px;"), this));

    node_list = new QListWidget(this);
    node_list->setStyleSheet(QString::fromUtf8(NODE_LIST_STYLE));
    // Looked up once and shared by all the rows, as each node has the same icon.
    const QIcon package = get_icon(QStringLiteral("package"));
    // The constant view keeps the loop from detaching the shared list, that is, from making a
    // needless deep copy of it.
    for (const TemplateNode &node : std::as_const(category_.nodes)) {
        auto *item = new QListWidgetItem(package, QStringLiteral("  ") + node.name);
        item->setFont(segoe_font(11));
        item->setToolTip(node.description);
        // The item has to be in the list before setItemWidget is called, since the widget is
        // attached through the item's position in the list's model. The list owns the item from
        // here on.
        node_list->addItem(item);
        // The button sits at the row's right end over a transparent strip, so
        // the row keeps its text, hover and selection looks.
        auto *row = new QWidget(node_list);
        row->setObjectName(QStringLiteral("template_row"));
        // The rule names the strip by its object name, so it does not spread to the Use button
        // inside it, which has a sheet of its own.
        row->setStyleSheet(QStringLiteral("QWidget#template_row { background: transparent; border: none; }"));
        auto *row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 8, 0);
        row_layout->addStretch();
        auto *use = new QPushButton(QStringLiteral("Use"), row);
        use->setObjectName(QStringLiteral("use_template_button"));
        use->setFont(segoe_font(10, 600));
        use->setCursor(Qt::PointingHandCursor);
        use->setToolTip(QStringLiteral("Add a %1 node to the open automation (or to a new one)").arg(node.name));
        use->setStyleSheet(QString::fromUtf8(USE_BUTTON_STYLE));
        row_layout->addWidget(use);
        node_list->setItemWidget(item, row);
        use_buttons.append(use);
        // The node travels with the signal by value. It is emitted before accept, so the page has
        // noted the choice by the time the dialog starts to close.
        connect(use, &QPushButton::clicked, this, [this, node] {
            emit template_used(node);
            accept();
        });
    }
    layout->addWidget(node_list);

    auto *button_row = new QHBoxLayout();
    button_row->addStretch();
    close_button = styled_button(get_icon(QStringLiteral("x")), QStringLiteral("  Close"), segoe_font(11, 600), 36,
                                 QString::fromUtf8(CLOSE_BUTTON_STYLE), this);
    // Close also accepts, but emits no node, and that is how explore_category knows that nothing
    // was picked.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addWidget(close_button);
    layout->addLayout(button_row);
}
