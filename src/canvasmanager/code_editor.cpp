/*
 * Shows and edits Python source as plain text, colouring its tokens, numbering its lines in a
 * gutter and managing indentation from the keyboard. The highlighter works one text block at a
 * time and passes an open triple-quoted string to the next block through the block state. The
 * gutter is a child widget that holds no data: the editor computes its width, reserves a viewport
 * margin for it and paints it. Block count, scrolling, resizing and font changes all lead back to
 * the same margin update, so margin and gutter keep one width. Key presses are tried against the
 * indentation rules first, and the rest go to the base text edit.
 */
#include "canvasmanager/code_editor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>

namespace {

// The gutter beside the text: asks its editor for its width and painting.
class LineNumberArea final : public QWidget {
public:
    // The editor is both parent and back pointer: Qt deletes the gutter with its parent, so the
    // raw pointer needs no ownership of its own.
    explicit LineNumberArea(CodeEditor *editor) : QWidget(editor), editor_(editor) {}
    QSize sizeHint() const override { return {editor_->line_number_area_width(), 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { editor_->paint_line_numbers(event); }

private:
    CodeEditor *editor_;
};

const QColor GUTTER_BACKGROUND(0x1e, 0x1e, 0x1e);
const QColor GUTTER_TEXT(0x85, 0x85, 0x85);
const QColor GUTTER_CURRENT(0xc6, 0xc6, 0xc6);

bool is_identifier_start(QChar c) { return c == u'_' || c.isLetter(); }
bool is_identifier_part(QChar c) { return c == u'_' || c.isLetterOrNumber(); }

// String prefixes Python accepts before a quote (any letter case).
bool is_string_prefix(QStringView word)
{
    // No prefix is longer than two characters, so longer words are turned away before the
    // lower-case copy below is made.
    if (word.size() > 2)
        return false;
    static const QStringList prefixes{QStringLiteral("r"),  QStringLiteral("u"),  QStringLiteral("b"),
                                      QStringLiteral("f"),  QStringLiteral("br"), QStringLiteral("rb"),
                                      QStringLiteral("fr"), QStringLiteral("rf")};
    return prefixes.contains(word.toString().toLower());
}

QString spaces(int count) { return QString(count, u' '); }

} // namespace

// ---------------------------------------------------------------------------
// PythonHighlighter

PythonHighlighter::PythonHighlighter(QTextDocument *document) : QSyntaxHighlighter(document) {}

QTextCharFormat PythonHighlighter::format_for(Kind kind)
{
    QTextCharFormat format;
    switch (kind) {
    case Kind::Keyword:
        format.setForeground(QColor(0x56, 0x9c, 0xd6));
        format.setFontWeight(QFont::Bold);
        break;
    case Kind::String:
        format.setForeground(QColor(0xce, 0x91, 0x78));
        break;
    case Kind::Comment:
        format.setForeground(QColor(0x6a, 0x99, 0x55));
        format.setFontItalic(true);
        break;
    case Kind::Number:
        format.setForeground(QColor(0xb5, 0xce, 0xa8));
        break;
    }
    return format;
}

// The match is exact in letter case and covers the whole word: "True" is a keyword, "true" and
// "Trueish" are not.
bool PythonHighlighter::is_keyword(QStringView word)
{
    static const QStringList keywords{
        QStringLiteral("False"),  QStringLiteral("None"),     QStringLiteral("True"),    QStringLiteral("and"),
        QStringLiteral("as"),     QStringLiteral("assert"),   QStringLiteral("async"),   QStringLiteral("await"),
        QStringLiteral("break"),  QStringLiteral("class"),    QStringLiteral("continue"), QStringLiteral("def"),
        QStringLiteral("del"),    QStringLiteral("elif"),     QStringLiteral("else"),    QStringLiteral("except"),
        QStringLiteral("finally"), QStringLiteral("for"),     QStringLiteral("from"),    QStringLiteral("global"),
        QStringLiteral("if"),     QStringLiteral("import"),   QStringLiteral("in"),      QStringLiteral("is"),
        QStringLiteral("lambda"), QStringLiteral("nonlocal"), QStringLiteral("not"),     QStringLiteral("or"),
        QStringLiteral("pass"),   QStringLiteral("raise"),    QStringLiteral("return"),  QStringLiteral("try"),
        QStringLiteral("while"),  QStringLiteral("with"),     QStringLiteral("yield")};
    return keywords.contains(word);
}

// Returns the index just past the closing quote, or -1 when text ends first. The search must start
// after the opening quote, or that one would be taken for the end. For 'a\'b' searched from 1, the
// backslash at 2 jumps to 4, the quote at 5 matches and the result is 6.
int PythonHighlighter::string_end(const QString &text, int from, QStringView quote)
{
    int i = from;
    while (i < text.size()) {
        if (text[i] == u'\\') {
            // Skips the escaped character along with the backslash. On a trailing backslash this
            // steps past the end, which the loop condition catches.
            i += 2;
            continue;
        }
        if (QStringView(text).mid(i).startsWith(quote))
            return i + int(quote.size());
        ++i;
    }
    return -1;
}

void PythonHighlighter::highlightBlock(const QString &text)
{
    // The prefixed forms come before the decimal one because alternatives are tried in order:
    // otherwise "0x1F" would match as the single digit 0.
    static const QRegularExpression number(QStringLiteral(
        R"(0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+|(?:\d[\d_]*\.?[\d_]*|\.\d[\d_]*)(?:[eE][+-]?\d[\d_]*)?[jJ]?)"));
    static const QString triple_single = QStringLiteral("'''");
    static const QString triple_double = QStringLiteral("\"\"\"");

    const QTextCharFormat string_format = format_for(Kind::String);
    // Set before any scanning so that each early return leaves a defined state; only a
    // triple-quoted string still open at the end of the line replaces it.
    setCurrentBlockState(Plain);
    int i = 0;

    // A triple-quoted string left open by an earlier line.
    const int previous = previousBlockState();
    if (previous == InTripleSingle || previous == InTripleDouble) {
        const int end = string_end(text, 0, previous == InTripleSingle ? triple_single : triple_double);
        if (end < 0) {
            setFormat(0, int(text.size()), string_format);
            // Hands the same open-string state on, so a string may span any number of lines, blank
            // ones included.
            setCurrentBlockState(previous);
            return;
        }
        setFormat(0, end, string_format);
        // The rest of the line after the closing quotes is scanned as ordinary code.
        i = end;
    }

    while (i < text.size()) {
        const QChar c = text[i];
        // Strings are jumped over whole further down, so a # seen here is outside any string and
        // starts a comment.
        if (c == u'#') {
            setFormat(i, int(text.size()) - i, format_for(Kind::Comment));
            return;
        }
        int string_start = -1;
        int quote_at = -1;
        // Consumes the whole word at once: the 1 in "x1" is then not coloured as a number, nor the
        // "in" in "line" as a keyword.
        if (is_identifier_start(c)) {
            int end = i + 1;
            while (end < text.size() && is_identifier_part(text[end]))
                ++end;
            const QStringView word = QStringView(text).mid(i, end - i);
            if (end < text.size() && (text[end] == u'\'' || text[end] == u'"') && is_string_prefix(word)) {
                // The prefix is coloured with its string: for rb"x" at 0, string_start is 0 and
                // quote_at is 2.
                string_start = i;
                quote_at = end;
            } else {
                if (is_keyword(word))
                    setFormat(i, end - i, format_for(Kind::Keyword));
                i = end;
                continue;
            }
        } else if (c == u'\'' || c == u'"') {
            string_start = i;
            quote_at = i;
        }
        if (string_start >= 0) {
            const QChar q = text[quote_at];
            // Three quotes are tested before one, since a triple quote also begins with a single
            // one. An empty string such as '' is not triple and closes at its second quote.
            const QString triple(3, q);
            const bool is_triple = QStringView(text).mid(quote_at).startsWith(triple);
            const QString quote = is_triple ? triple : QString(q);
            const int end = string_end(text, quote_at + int(quote.size()), quote);
            if (end < 0) {
                setFormat(string_start, int(text.size()) - string_start, string_format);
                // Only a triple-quoted string carries on to the next line; one opened by a single
                // quote character stops at the line's end.
                if (is_triple)
                    setCurrentBlockState(q == u'\'' ? InTripleSingle : InTripleDouble);
                return;
            }
            setFormat(string_start, end - string_start, string_format);
            i = end;
            continue;
        }
        if (c.isDigit() || (c == u'.' && i + 1 < text.size() && text[i + 1].isDigit())) {
            const QRegularExpressionMatch m =
                number.match(text, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            // isDigit() also accepts digits of other scripts, which \d does not match here. The
            // fallback of 1 keeps i moving, so the loop cannot stall on them.
            const int length = m.hasMatch() ? int(m.capturedLength()) : 1;
            setFormat(i, length, format_for(Kind::Number));
            i += length;
            continue;
        }
        ++i;
    }
}

// ---------------------------------------------------------------------------
// CodeEditor

CodeEditor::CodeEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    highlighter_ = new PythonHighlighter(document());
    line_numbers_ = new LineNumberArea(this);
    // Without wrapping a block takes one visual line, which suits a gutter that draws one number
    // per block.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::update_margins);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::on_update_request);
    // The current line's number stands out in the gutter.
    connect(this, &QPlainTextEdit::cursorPositionChanged, line_numbers_, qOverload<>(&QWidget::update));
    update_margins();
}

// Width in pixels for the largest line number, with 8 on either side. Dividing 1000 by ten down to
// 1 gives 4 digits; the minimum of 3 keeps the text from shifting sideways until the document
// reaches 1000 lines.
int CodeEditor::line_number_area_width() const
{
    int digits = 1;
    for (int max = qMax(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    digits = qMax(digits, 3);
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + 8;
}

// Pushes the viewport right by the gutter's width and lays the gutter over the strip this frees.
// Both use the same width, so they must change together.
void CodeEditor::update_margins()
{
    const int width = line_number_area_width();
    setViewportMargins(width, 0, 0, 0);
    const QRect cr = contentsRect();
    line_numbers_->setGeometry(QRect(cr.left(), cr.top(), width, cr.height()));
}

// Keeps the gutter level with the text: a vertical scroll moves its pixels by the same dy, any
// other request repaints the same horizontal band.
void CodeEditor::on_update_request(const QRect &rect, int dy)
{
    if (dy != 0)
        line_numbers_->scroll(0, dy);
    else
        line_numbers_->update(0, rect.y(), line_numbers_->width(), rect.height());
    // A request covering the whole viewport may follow a change of layout, so the width is worked
    // out again.
    if (rect.contains(viewport()->rect()))
        update_margins();
}

void CodeEditor::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    update_margins();
}

void CodeEditor::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    // The style sheet sets the code font after construction: the gutter follows it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The gutter's size and painting use the editor's font, so both are refreshed here.
        line_numbers_->setFont(font());
        update_margins();
    }
}

// Walks the blocks down from the first visible one, adding up their heights, and draws numbers
// only for those that touch the rectangle to repaint.
void CodeEditor::paint_line_numbers(QPaintEvent *event)
{
    QPainter painter(line_numbers_);
    painter.fillRect(event->rect(), GUTTER_BACKGROUND);
    painter.setFont(font());
    const int current = textCursor().blockNumber();
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    // contentOffset() turns document coordinates into viewport ones, which the gutter shares
    // vertically because the top margin is 0.
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int line_height = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal bottom = top + blockBoundingRect(block).height();
        if (block.isVisible() && bottom >= event->rect().top()) {
            painter.setPen(number == current ? GUTTER_CURRENT : GUTTER_TEXT);
            // Block numbers count from 0, shown line numbers from 1. The 8 pixels taken off the
            // width are the right-hand padding.
            painter.drawText(QRectF(0, top, line_numbers_->width() - 8, line_height), Qt::AlignRight,
                             QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        ++number;
    }
}

bool CodeEditor::ends_block(QStringView statement)
{
    // The first word of the statement, up to a blank, "(" or ";" ("return(x)", "pass;").
    qsizetype end = 0;
    while (end < statement.size() && (statement[end].isLetterOrNumber() || statement[end] == u'_'))
        ++end;
    const QStringView word = statement.left(end);
    // A statement that is blank or starts with a symbol has no first word and ends nothing.
    if (word.isEmpty())
        return false;
    // Only the first word counts: "if done: return" leaves the block open.
    for (const char16_t *keyword : {u"return", u"pass", u"break", u"continue", u"raise"})
        if (word == QStringView(keyword))
            return true;
    return false;
}

// Removes one level of leading spaces and returns true, or returns false without touching the text
// so that the caller lets Backspace act normally.
bool CodeEditor::delete_indentation_back()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return false;
    const int column = cursor.positionInBlock();
    const QString before = cursor.block().text().left(column);
    // Applies only when everything left of the cursor is spaces; one tab or letter there is enough
    // to decline.
    if (column == 0 || before.count(u' ') != before.size())
        return false;
    // Back to the previous multiple of the indent width: one keystroke per level.
    const int remove = (column - 1) % INDENT_WIDTH + 1;
    // The amount removed is never 0 and never passes the line start. Were the indent width 4,
    // column 7 would lose 3 and column 8 would lose 4.
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, remove);
    cursor.removeSelectedText();
    setTextCursor(cursor);
    return true;
}

// Works from the text left of the cursor alone, so splitting a line in the middle indents by what
// stays above. Leading tabs and spaces are copied as they are.
QString CodeEditor::indentation_after(const QString &line_before_cursor)
{
    int n = 0;
    while (n < line_before_cursor.size() && (line_before_cursor[n] == u' ' || line_before_cursor[n] == u'\t'))
        ++n;
    QString indent = line_before_cursor.left(n);
    const QStringView rest = QStringView(line_before_cursor).trimmed();
    if (rest.endsWith(u':')) {
        indent += spaces(INDENT_WIDTH);
    } else if (ends_block(rest)) {
        // After return, pass, break, continue or raise the block is over:
        // the next line starts one level out.
        qsizetype drop = 0;
        // Takes off at most one level and only trailing spaces; at the outermost level nothing is
        // dropped.
        while (drop < INDENT_WIDTH && drop < indent.size() && indent[indent.size() - 1 - drop] == u' ')
            ++drop;
        // A tab at the end of the indent counts as a whole level.
        if (drop == 0 && indent.endsWith(u'\t'))
            drop = 1;
        indent.chop(drop);
    }
    return indent;
}

void CodeEditor::insert_newline()
{
    QTextCursor cursor = textCursor();
    // Groups the removal of the selection and the insertion, so one undo takes back both.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Read after the selection is gone, so the indent comes from the line the break really lands
    // in.
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    cursor.insertText(QStringLiteral("\n") + indentation_after(before));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Shifts each line touched by the selection one level in or out. With no selection both ends fall
// in the cursor's line, so that line alone is shifted.
void CodeEditor::indent_selection(bool indent)
{
    QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    QTextBlock last = document()->findBlock(cursor.selectionEnd());
    // A selection that ends at the start of a line does not take that line along.
    if (cursor.hasSelection() && last != first && cursor.selectionEnd() == last.position())
        last = last.previous();

    // All lines change as one undo step. No line is added or removed in the loop, so first and
    // last keep marking the same range.
    cursor.beginEditBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        QTextCursor line(block);
        if (indent) {
            line.insertText(spaces(INDENT_WIDTH));
        } else {
            const QString text = block.text();
            int n = 0;
            while (n < INDENT_WIDTH && n < text.size() && text[n] == u' ')
                ++n;
            if (n == 0 && !text.isEmpty() && text[0] == u'\t')
                n = 1;
            // With n at 0 nothing gets selected and the line stays as it is.
            line.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, n);
            line.removeSelectedText();
        }
        // Tested after the edit, so the last line is included.
        if (block == last)
            break;
    }
    cursor.endEditBlock();
}

void CodeEditor::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is masked out so that the keypad's Enter passes the "no modifier" tests
    // below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Tab:
        // Tab indents here, so Ctrl+Tab (and Ctrl+Shift+Tab) move the focus, as in other fields that take Tab.
        if (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            // QWidget's own: the text edit's refuses to move while the text is editable.
            QWidget::focusNextPrevChild(mods == Qt::ControlModifier);
            event->accept();
            return;
        }
        if (mods == Qt::NoModifier) {
            const QTextCursor cursor = textCursor();
            const bool many_lines = cursor.hasSelection()
                                    && document()->findBlock(cursor.selectionStart())
                                           != document()->findBlock(cursor.selectionEnd());
            // A selection within one line is replaced by the spaces, as typed text would be; only
            // one spanning lines is indented.
            if (many_lines)
                indent_selection(true);
            else
                insertPlainText(spaces(INDENT_WIDTH));
            event->accept();
            return;
        }
        break;
    case Qt::Key_Backtab:
        // Shift+Tab commonly arrives as this key, so Ctrl+Shift+Tab is handled here too, moving
        // the focus backwards.
        if (mods & Qt::ControlModifier) {
            QWidget::focusNextPrevChild(false);
            event->accept();
            return;
        }
        indent_selection(false);
        event->accept();
        return;
    case Qt::Key_Backspace:
        // The deletion runs inside the condition: when it declines, the key goes on to the base
        // class.
        if (mods == Qt::NoModifier && delete_indentation_back()) {
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier) {
            insert_newline();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    // Reached by each key not handled above, including Enter and Backspace with modifiers, so the
    // standard shortcuts keep working.
    QPlainTextEdit::keyPressEvent(event);
}
