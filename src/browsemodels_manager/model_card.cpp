/*
 * Draws one catalogue model as a fixed-size card with logo, name, description, download button and
 * rows of tag and size chips. A left press on the card opens the model's library page, while the
 * download button emits downloadRequested with the card's record. All the contents sit on one
 * inner widget, so they can be hidden without touching the card's own frame. The description does
 * its own wrapping and painting: fitted_lines() cuts the text to the box, shown_lines() caches the
 * result, and painting and the tooltip both use that cache.
 */
#include "browsemodels_manager/model_card.h"

#include "core/base/app_paths.h"

#include <QDesktopServices>
#include <algorithm>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The plain QFrame rule also reaches the labels inside the card, because QLabel derives from
// QFrame; the name and description override its border with their own "border: none".
const QString &card_style()
{
    static const QString style = QStringLiteral(
        "QFrame { border: 1px solid #3c3c3c; border-radius: 18px; padding: 12px; background-color: #1a1a1a; }"
        "QFrame#ModelCard { border: 1px solid #3c3c3c; border-radius: 18px; padding: 12px;"
        " background-color: #1a1a1a; }"
        "QFrame#ModelCard:hover { background-color: #232323; }");
    return style;
}

// Loaded on the first call and then shared by the cards, so the file is not opened once per card.
const QIcon &download_icon()
{
    static const QIcon icon(resource_path(QStringLiteral("assets/icons/download.svg")));
    return icon;
}

QLabel *chip(const QString &text, const QString &background, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #eeeeee; border-radius: 6px; padding: 2px 8px; font-size: 11px;"
                                        " background-color: %1;")
                             .arg(background));
    return label;
}

} // namespace

ModelCard::ModelCard(const ModelRecord &model, QWidget *parent)
    : QFrame(parent)
    , model(model)
{
    setObjectName(QStringLiteral("ModelCard"));
    setFixedSize(CARD_WIDTH, CARD_HEIGHT);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setStyleSheet(card_style());
    init_ui(model);
}

// Loads and scales each file once, keyed by its resolved path. A failed load is cached too, as a
// null pixmap, so it is not tried again and the caller must check for it. Scaling keeps the
// proportions: a 96 by 48 image becomes 48 by 24.
QPixmap ModelCard::logo_pixmap(const QString &icon_path)
{
    static QHash<QString, QPixmap> cache;
    const QString file = resource_path(icon_path);
    if (const auto found = cache.constFind(file); found != cache.constEnd())
        return *found;
    QPixmap pixmap(file);
    if (!pixmap.isNull())
        pixmap = pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    cache.insert(file, pixmap);
    return pixmap;
}

// Lower-cases the name and turns spaces into hyphens, so "Some Model 2" ends in "some-model-2".
QUrl ModelCard::library_url(const QString &model_name)
{
    const QString path = model_name.toLower().replace(u' ', u'-');
    return QUrl(QString::fromLatin1(LIBRARY_URL) + path);
}

void ModelCard::init_ui(const ModelRecord &model_data)
{
    // Everything inside the frame sits on one plain widget filling the
    // frame's contents, so that it can be hidden and shown in one go. It paints
    // nothing itself: the frame's background shows through it.
    auto *frame_layout = new QVBoxLayout(this);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    content_->setAttribute(Qt::WA_NoSystemBackground);
    frame_layout->addWidget(content_);
    QWidget *const body = content_;

    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout();
    top->setSpacing(12);

    auto *logo = new QLabel(body);
    logo->setFixedSize(72, 72);
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap = logo_pixmap(model_data.icon);
    if (!pixmap.isNull())
        logo->setPixmap(pixmap);
    top->addWidget(logo, 0, Qt::AlignTop);

    auto *text_column = new QVBoxLayout();
    text_column->setSpacing(6);
    auto *name = new QLabel(model_data.name, body);
    name->setObjectName(QStringLiteral("ModelName"));
    name->setStyleSheet(QStringLiteral(
        "font-family: Poppins; color: #ffffff; font-size: 18px; font-weight: 600; border: none;"));
    // DescriptionLabel paints the text itself, but the wrap and height limit set here still shape
    // the size that the layout gives it.
    auto *description = new DescriptionLabel(model_data.description, body);
    description->setObjectName(QStringLiteral("ModelDescription"));
    description->setStyleSheet(QStringLiteral("color: #aaaaaa; font-size: 12px; border: none;"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setMaximumHeight(96);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_column->addWidget(name);
    text_column->addWidget(description);
    top->addLayout(text_column, 1);

    auto *button_column = new QVBoxLayout();
    download_button = new QPushButton(body);
    download_button->setObjectName(QStringLiteral("DownloadButton"));
    download_button->setIcon(download_icon());
    download_button->setIconSize(QSize(32, 32));
    download_button->setFixedSize(42, 42);
    download_button->setCursor(Qt::PointingHandCursor);
    download_button->setToolTip(QStringLiteral("Download %1").arg(model_data.name));
    download_button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 16px; background-color: #262626; }"
        "QPushButton:hover { background-color: #058401; }"
        "QPushButton:pressed { background-color: #059e00; }"));
    button_column->addWidget(download_button, 0, Qt::AlignTop | Qt::AlignRight);
    button_column->addStretch(1);
    top->addLayout(button_column);

    layout->addLayout(top);
    layout->addStretch(1);

    auto *bottom = new QVBoxLayout();
    bottom->setSpacing(6);
    auto *tag_row = new QHBoxLayout();
    for (const QString &tag : model_data.tags)
        tag_row->addWidget(chip(tag, QStringLiteral("#274049"), body));
    tag_row->addStretch(1);
    auto *size_row = new QHBoxLayout();
    for (const QString &size : model_data.sizes) {
        QLabel *size_chip = chip(size, QStringLiteral("#2e4927"), body);
        size_chips.insert(size, size_chip);
        size_row->addWidget(size_chip);
    }
    size_row->addStretch(1);
    bottom->addLayout(tag_row);
    bottom->addLayout(size_row);
    layout->addLayout(bottom);

    connect(download_button, &QPushButton::clicked, this, [this] { emit downloadRequested(this->model); });
}

// Does nothing when the content is already in the wanted state. isHidden() tells whether the
// content itself was hidden, whereas isVisible() would also be false while the card's window is
// not shown.
void ModelCard::set_content_shown(bool shown)
{
    if (content_->isHidden() == shown)
        content_->setVisible(shown);
}

bool ModelCard::content_shown() const
{
    return !content_->isHidden();
}

// Expects lower-case tags, since only the chip's key is lower-cased: "7B" matches "7b". The text
// is rebuilt from the key each time, so repeated calls do not pile up check marks, and a tag no
// longer in the set loses its mark and tooltip.
void ModelCard::set_installed_tags(const QSet<QString> &tags)
{
    for (auto it = size_chips.cbegin(); it != size_chips.cend(); ++it) {
        const bool installed = tags.contains(it.key().toLower());
        it.value()->setText(installed ? QStringLiteral("\u2713 ") + it.key() : it.key());
        it.value()->setToolTip(installed ? QStringLiteral("Installed") : QString());
    }
}

// Presses on the labels arrive here because a plain QLabel ignores them; the download button takes
// its own, so downloading does not open the page.
void ModelCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        QDesktopServices::openUrl(library_url(model.name));
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

// Returns the lines to draw, the last one ending in an ellipsis if text is left over, or none if
// the width, text or height leaves no room. With a font height of 15 and a line spacing of 17, a
// box 96 high holds 1 + 81 / 17 = 5 lines.
QStringList DescriptionLabel::fitted_lines(const QString &text, const QFont &font, int width, int height)
{
    QStringList lines;
    const QFontMetrics metrics(font);
    if (width <= 0 || text.isEmpty())
        return lines;
    // Line i stands whole in the box when its glyphs, not the gap below them, fit.
    const int capacity = height < metrics.height() ? 0 : 1 + (height - metrics.height()) / metrics.lineSpacing();
    if (capacity == 0)
        return lines;

    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // The whole text is wrapped, even past the capacity, because comparing the two counts is what
    // shows whether anything is left over.
    QList<std::pair<int, int>> wrapped; // start and length of each wrapped line
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        wrapped.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    const qsizetype shown = std::min<qsizetype>(capacity, wrapped.size());
    for (qsizetype i = 0; i + 1 < shown; ++i)
        lines.append(text.mid(wrapped.at(i).first, wrapped.at(i).second).trimmed());
    if (shown == wrapped.size()) {
        lines.append(text.mid(wrapped.last().first, wrapped.last().second).trimmed());
        return lines;
    }
    // Text is left over: the last line takes the words that fit before the ellipsis.
    const QString ellipsis(QChar(0x2026));
    // Starts from all the remaining text and drops words from the end until the rest fits with the
    // ellipsis. Punctuation left at the cut goes too, except a closing bracket: "fast, small" cut
    // after its first word gives "fast" and the ellipsis, without the comma.
    QString last = text.mid(wrapped.at(shown - 1).first).simplified();
    while (metrics.horizontalAdvance(last + ellipsis) > width) {
        const qsizetype space = last.lastIndexOf(u' ');
        if (space <= 0) {
            // One word wider than the line: cut it where it must be cut.
            last = metrics.elidedText(last, Qt::ElideRight, width);
            lines.append(last);
            return lines;
        }
        last.truncate(space);
        while (!last.isEmpty() && !last.back().isLetterOrNumber() && last.back() != u')')
            last.chop(1);
    }
    lines.append(last + ellipsis);
    return lines;
}

// Only the left and top edges move in. With no indent set, no margin and an "x" 7 wide, the inset
// is 7 / 2 = 3 pixels.
QRect DescriptionLabel::text_box() const
{
    // A framed label with no indent set indents its text by half an "x" on its
    // aligned (left and top) sides.
    QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int inset = indent();
    if (inset < 0 && frameWidth() > 0)
        inset = fontMetrics().horizontalAdvance(u'x') / 2 - margin();
    if (inset > 0)
        box.adjust(inset, inset, 0, 0);
    return box;
}

// Wraps again only when the text, font or box size has changed; moving the box alone keeps the
// cached lines.
QStringList DescriptionLabel::shown_lines() const
{
    const QRect box = text_box();
    const QString current = text();
    const QFont current_font = font();
    if (!fitted_ || fitted_->box != box.size() || fitted_->text != current || fitted_->font != current_font)
        fitted_ = Fitted{current, current_font, box.size(), fitted_lines(current, current_font, box.width(), box.height())};
    return fitted_->lines;
}

void DescriptionLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter); // background, border and corners of the style sheet
    const QRect box = text_box();
    const QFontMetrics metrics(font());
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    // drawText() takes the baseline, so the first line starts one ascent below the top. The step
    // of one line spacing matches the capacity sum in fitted_lines().
    int y = box.top() + metrics.ascent();
    for (const QString &line : shown_lines()) {
        painter.drawText(QPoint(box.left(), y), line);
        y += metrics.lineSpacing();
    }
}

// Shows the full text only when the painted lines leave some of it out. Spaces are simplified on
// both sides, so that line breaks alone do not count as a cut.
bool DescriptionLabel::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    const QStringList lines = shown_lines();
    const bool cut = lines.join(u' ').simplified() != text().simplified();
    if (cut)
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
    else
        QToolTip::hideText();
    return true;
}
