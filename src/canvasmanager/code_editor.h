#pragma once
// A plain-text editor for Python node code: line numbers in a gutter, syntax
// colours, Tab as four spaces and Return that keeps the indentation.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours Python source line by line: keywords, strings (triple-quoted ones
// across lines), comments and numbers.
class PythonHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum class Kind { Keyword, String, Comment, Number };

    explicit PythonHighlighter(QTextDocument *document);

    static QTextCharFormat format_for(Kind kind);
    static bool is_keyword(QStringView word);

protected:
    void highlightBlock(const QString &text) override;

private:
    // Block states: which triple quote is still open at the end of a line.
    enum State { Plain = 0, InTripleSingle = 1, InTripleDouble = 2 };

    // Index just past the closing `quote` (one or three characters) searched
    // from `from`, honouring backslash escapes; -1 when the line ends first.
    static int string_end(const QString &text, int from, QStringView quote);
};

// The code field of the node code dialog.
class CodeEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int INDENT_WIDTH = 4;

    explicit CodeEditor(QWidget *parent = nullptr);

    PythonHighlighter *highlighter() const { return highlighter_; }
    QWidget *line_number_area() const { return line_numbers_; }
    int line_number_area_width() const;
    // Paints the gutter; called by the gutter widget.
    void paint_line_numbers(QPaintEvent *event);

    // The indentation a new line gets after `line_before_cursor`.
    static QString indentation_after(const QString &line_before_cursor);
    // True when statement (without its indentation) starts with return,
    // pass, break, continue or raise, after which a block ends.
    static bool ends_block(QStringView statement);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void update_margins();
    void on_update_request(const QRect &rect, int dy);
    void insert_newline();
    void indent_selection(bool indent);
    // Backspace within leading spaces: back to the previous multiple of the
    // indent width. False (nothing done) anywhere else.
    bool delete_indentation_back();

    PythonHighlighter *highlighter_ = nullptr;
    QWidget *line_numbers_ = nullptr;
};
