#pragma once
// The editor's node palette: entries that are dragged onto the canvas, each
// carrying its node type as plain text.

#include <QFrame>
#include <QLabel>
#include <QString>

class QDrag;
class QMimeData;

// One palette entry offering one node type.
class NodePaletteItem : public QLabel {
    Q_OBJECT
public:
    explicit NodePaletteItem(const QString &node_type, QWidget *parent = nullptr);

    QString node_type;

    // The drag payload: text/plain holding the node type, nothing else.
    QMimeData *create_mime_data() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // Runs the drag until it ends; tests replace it to watch the drag.
    virtual void run_drag(QDrag *drag);
};

// The editor window's sidebar: search field, predefined entries, custom entry.
class NodePalette final : public QFrame {
    Q_OBJECT
public:
    explicit NodePalette(QWidget *parent = nullptr);

    class QLineEdit *search_field = nullptr;
    QList<NodePaletteItem *> items;
    // Shown in place of the entries when the search matches none.
    QLabel *no_match_label = nullptr;

    // Shows the entries whose type contains `text` (letter case ignored,
    // white space at the ends dropped) and hides the others; a heading goes
    // with its last shown entry. An empty text shows everything.
    void apply_filter(const QString &text);

private:
    struct Section {
        QLabel *heading = nullptr;
        QList<NodePaletteItem *> entries;
    };
    QList<Section> sections_;
};
