#pragma once
// One catalogue entry in the browse window's grid: logo, name, description,
// tag and size chips, and a download button.

#include "core/catalogue/model_filter.h"

#include <QFrame>
#include <QHash>
#include <QSet>
#include <QLabel>
#include <QPixmap>

#include <optional>

class QPushButton;

// The description of a card: a word-wrapped label that paints only the lines
// that fit whole in its height, the last one ending in an ellipsis when text
// is left over, so a long description never shows half a line.
class DescriptionLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    // The lines of text, wrapped at words to width, that fit whole in height;
    // when text is left over the last line ends in an ellipsis (after the
    // last whole word that fits).
    static QStringList fitted_lines(const QString &text, const QFont &font, int width, int height);
    // Where the text is painted: the box QLabel itself would paint it in.
    QRect text_box() const;
    // The lines painted now.
    QStringList shown_lines() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // A cut description shows whole as the label's tool tip.
    bool event(QEvent *event) override;

private:
    // The lines last fitted and what they were fitted to: fitting lays the
    // whole text out, and every paint of a card needs them again.
    struct Fitted {
        QString text;
        QFont font;
        QSize box;
        QStringList lines;
    };
    mutable std::optional<Fitted> fitted_;
};

class ModelCard final : public QFrame
{
    Q_OBJECT

public:
    static constexpr int CARD_WIDTH = 480;
    static constexpr int CARD_HEIGHT = 240;
    // Host of the model pages opened by a click on a card.
    static constexpr const char *LIBRARY_URL = "https://ollama.com/library/";

    explicit ModelCard(const ModelRecord &model, QWidget *parent = nullptr);

    const ModelRecord model;
    QPushButton *download_button = nullptr;
    // The size chips by size label, in the card's order.
    QHash<QString, QLabel *> size_chips;

    // Hides or shows everything inside the frame (logo, texts, chips, button).
    // Showing a card costs little while its content stays hidden, so the grid
    // shows the content only of the cards it brings into view.
    void set_content_shown(bool shown);
    bool content_shown() const;

    // Marks the chips of the installed tags with a tick ("\u2713 7b"), unmarks the others.
    void set_installed_tags(const QSet<QString> &tags);

    // The page of a model on the library web site.
    static QUrl library_url(const QString &model_name);
    // A logo file scaled to fit 48 x 48, loaded once per file for all cards;
    // a null pixmap when the file is missing or unreadable.
    static QPixmap logo_pixmap(const QString &icon_path);

signals:
    void downloadRequested(const ModelRecord &model);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void init_ui(const ModelRecord &model_data);

    QWidget *content_ = nullptr; // holds every child shown inside the frame
};
