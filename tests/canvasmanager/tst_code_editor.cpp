// The node code dialog's code editor: Python colours line by line, Tab and
// Return, the line-number gutter.
#include "canvasmanager/code_editor.h"

#include <QLineEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

namespace {

using Kind = PythonHighlighter::Kind;

// What the highlighter gave each character of the document's lines, one
// letter per character: k keyword, s string, c comment, n number, . none.
QStringList kinds_of(const QTextDocument &document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A block's length counts its closing separator, so one less gives the visible characters;
        // an empty line yields an empty string.
        QString line(block.length() - 1, u'.');
        // The highlighter stores its colours as extra formats on each block's layout, not in the
        // document's own character formats, so they have to be read from there.
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            // A range whose format matches none of the four kinds keeps the question mark, so an
            // unexpected format fails the comparison instead of passing as plain text.
            QChar letter = u'?';
            for (auto [kind, l] : {std::pair{Kind::Keyword, u'k'}, std::pair{Kind::String, u's'},
                                   std::pair{Kind::Comment, u'c'}, std::pair{Kind::Number, u'n'}}) {
                if (range.format == PythonHighlighter::format_for(kind))
                    letter = l;
            }
            // The second bound keeps a range that reaches past the text from writing outside the
            // line. Where ranges overlap, the later one wins.
            for (int i = range.start; i < range.start + range.length && i < line.size(); ++i)
                line[i] = letter;
        }
        lines << line;
    }
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, calling it once per row. Each test builds its own editor, so no text, cursor or undo
// history carries over.
class TestCodeEditor : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the code and one string of kinds per line of it, with exactly one letter per
    // character.
    void highlighting_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("kinds");
        // The second line begins its words with import and for, which must stay plain because a
        // keyword counts only as a whole word.
        QTest::newRow("keywords, not inside names")
            << "if x and not y: pass\nimported = fortune"
            << QStringList{"kk...kkk.kkk....kkkk", ".................."};
        // The escaped quote must not end the first string, which is therefore seven characters
        // long. The prefixes f and rb take the string's colour, and so do the braces inside the
        // f-string.
        QTest::newRow("strings with escapes and prefixes")
            << R"(a = 'it\'s' + f"{b}" + rb'x')" << QStringList{R"(....sssssss...ssssss...sssss)"};
        QTest::newRow("comment after code, hash inside a string is not one")
            << "s = '#no'  # yes\n# whole line"
            << QStringList{"....sssss..ccccc", "cccccccccccc"};
        // The minus in 3.5e-2 belongs to the number, giving six characters, while the spaced plus
        // signs stay plain. The 1 in x1 is part of a name.
        QTest::newRow("numbers of every kind, not inside names")
            << "n = 42 + 3.5e-2 + 0x1F + .5 + 2j + x1"
            << QStringList{"....nn...nnnnnn...nnnn...nn...nn....."};
        // The open string has to carry over from one line to the next: the middle line is all
        // string despite its if, 1 and hash, and code colours resume right after the closing
        // quotes.
        QTest::newRow("triple-quoted text across lines")
            << "t = \"\"\"first\nif 1 # not code\nend\"\"\" if True"
            << QStringList{"....ssssssss", "sssssssssssssss", "ssssss.kk.kkkk"};
        QTest::newRow("unterminated one-line string stops at the line's end")
            << "x = 'open\nreturn 1" << QStringList{"....sssss", "kkkkkk.n"};
    }

    // The kinds are read straight after the text is set, with the editor never shown and no event
    // loop run, so the colouring has to be done by then.
    void highlighting()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, kinds);
        CodeEditor editor;
        editor.setPlainText(code);
        QCOMPARE(kinds_of(*editor.document()), kinds);
    }

    void keys_data()
    {
        QTest::addColumn<QString>("before"); // | marks the cursor
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::newRow("tab inserts four spaces") << "x|" << int(Qt::Key_Tab) << "x    |";
        QTest::newRow("return keeps the indentation") << "    x = 1|" << int(Qt::Key_Return) << "    x = 1\n    |";
        // The spaces after the colon do not hide it: four spaces of indentation become eight, and
        // the trailing spaces stay on the old line.
        QTest::newRow("return after a colon indents one level more")
            << "    if x:  |" << int(Qt::Key_Return) << "    if x:  \n        |";
        QTest::newRow("enter on the keypad likewise") << "def f():|" << int(Qt::Key_Enter) << "def f():\n    |";
        // Only the two spaces before the cursor are copied. The two behind it move down with x, so
        // x stays in column four.
        QTest::newRow("return inside the indentation keeps what lies before the cursor")
            << "  |  x" << int(Qt::Key_Return) << "  \n  |  x";
        // Shift+Tab takes away four spaces wherever the line stands, so six become two; Backspace,
        // by contrast, stops at a multiple of four.
        QTest::newRow("shift-tab removes one level") << "      x|" << int(Qt::Key_Backtab) << "  x|";
    }

    void keys()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(QString, after);
        CodeEditor editor;
        editor.setPlainText(QString(before).remove(u'|'));
        QTextCursor cursor = editor.textCursor();
        // The marker's index in the row equals the cursor position in the stripped text, since
        // nothing before it is removed and a line break counts as one position.
        cursor.setPosition(int(before.indexOf(u'|')));
        editor.setTextCursor(cursor);
        // Qt reports Shift+Tab as its own key, Backtab, with the Shift modifier still set, so the
        // simulated key does the same.
        QTest::keyClick(&editor, Qt::Key(key), key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QString shown = editor.toPlainText();
        // Putting the marker back at the cursor lets one comparison check both the text and the
        // cursor position.
        shown.insert(editor.textCursor().position(), u'|');
        QCOMPARE(shown, after);
    }

    // Backspace in the indentation and the dedent after a block's last statement.
    void indentation_keys_data()
    {
        QTest::addColumn<QString>("before"); // | marks the cursor
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        const int back = Qt::Key_Backspace;
        const int ret = Qt::Key_Return;
        QTest::newRow("backspace in leading spaces removes a level") << "        |x" << back << "    |x";
        // Six spaces go back to four, not to two: the target is the nearest lower multiple of
        // four.
        QTest::newRow("backspace goes back to the previous multiple of four") << "      |" << back << "    |";
        QTest::newRow("backspace from the first level to the line's start") << "    |" << back << "|";
        QTest::newRow("backspace after one space") << " |x" << back << "|x";
        // Once there is code before the cursor, spaces are no longer indentation and go one at a
        // time.
        QTest::newRow("backspace after code removes one character") << "    x  |" << back << "    x |";
        QTest::newRow("backspace at the line's start joins the lines") << "a\n|b" << back << "a|b";
        QTest::newRow("return after return dedents") << "    return x|" << ret << "    return x\n|";
        QTest::newRow("return after pass dedents") << "        pass|" << ret << "        pass\n    |";
        // Spaces after the statement do not prevent the dedent, and they stay on the old line.
        QTest::newRow("return after break dedents") << "    break  |" << ret << "    break  \n|";
        QTest::newRow("return after continue dedents") << "    continue|" << ret << "    continue\n|";
        QTest::newRow("return after raise dedents") << "    raise ValueError('x')|" << ret
                                                    << "    raise ValueError('x')\n|";
        // The statement must be a whole word; returned merely starts with one.
        QTest::newRow("a name starting with return keeps the level") << "    returned = 1|" << ret
                                                                       << "    returned = 1\n    |";
        // The line has to begin with the statement. Here it begins with if, so the block goes on.
        QTest::newRow("a one-line if with return keeps the level") << "    if done: return|" << ret
                                                                     << "    if done: return\n    |";
        // There is no level left to remove, so the indentation stays at zero.
        QTest::newRow("return at the top level stays there") << "return|" << ret << "return\n|";
    }

    void indentation_keys()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(QString, after);
        CodeEditor editor;
        editor.setPlainText(QString(before).remove(u'|'));
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(int(before.indexOf(u'|')));
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key(key));
        QString shown = editor.toPlainText();
        shown.insert(editor.textCursor().position(), u'|');
        QCOMPARE(shown, after);
    }

    void ctrl_tab_moves_the_focus_out_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("forward");
        QTest::newRow("Ctrl+Tab: the next field") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Shift+Tab: the previous field")
            << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        // The same keys can arrive as a plain Tab with Shift set instead of Backtab, and both
        // forms must go backwards.
        QTest::newRow("Ctrl+Shift+Tab sent as Tab with both modifiers")
            << int(Qt::Key_Tab) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    }

    void ctrl_tab_moves_the_focus_out()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, forward);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Qt's focus chain follows the order in which the children are created, so the editor has
        // to be made between the two fields.
        auto *before = new QLineEdit(&window);
        auto *editor = new CodeEditor(&window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(editor);
        layout->addWidget(after);
        window.show();
        // A widget gets the keyboard focus only in an active window, so focus is requested after
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY((forward ? after : before)->hasFocus());
        QCOMPARE(editor->toPlainText(), QString()); // nothing typed
    }

    void tab_indents_every_selected_line_and_undoes_at_once()
    {
        CodeEditor editor;
        editor.setPlainText(QStringLiteral("a\nb\nc"));
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(0);
        // Position 3 is the end of the second line: a is at 0, its line break at 1 and b at 2. The
        // third line is outside the selection and must stay as it is.
        cursor.setPosition(3, QTextCursor::KeepAnchor); // a, b
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_Tab);
        QCOMPARE(editor.toPlainText(), QStringLiteral("    a\n    b\nc"));
        // A single undo must take back both lines, so the indenting has to be one edit step.
        editor.undo();
        QCOMPARE(editor.toPlainText(), QStringLiteral("a\nb\nc"));
    }

    void tab_stays_in_the_editor()
    {
        QWidget window;
        auto *editor = new CodeEditor(&window);
        // A second widget that accepts focus gives Tab somewhere to go; without it the focus would
        // stay put whatever the editor did.
        auto *other = new QPlainTextEdit(&window);
        other->move(0, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        QVERIFY(editor->hasFocus());
        QCOMPARE(editor->toPlainText(), QStringLiteral("    "));
    }

    void gutter_shows_line_numbers_wide_enough()
    {
        CodeEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(editor.line_number_area()->isVisible());
        const int narrow = editor.line_number_area_width();
        QCOMPARE(editor.line_number_area()->width(), narrow);
        // The document has just one line here, yet the gutter must already have room for three
        // digits.
        QVERIFY(narrow >= editor.fontMetrics().horizontalAdvance(QStringLiteral("999")));
        // The text starts right of the gutter.
        QVERIFY(editor.viewport()->geometry().left() >= narrow);
        // The 12000 line breaks give 12001 lines, so the numbers reach five digits and need more
        // room than at the start.
        QString many;
        for (int i = 0; i < 12000; ++i)
            many += QStringLiteral("x\n");
        editor.setPlainText(many);
        QVERIFY(editor.line_number_area_width() > narrow);
        // The computed width is right at once, but the gutter widget may be resized only later,
        // hence the retrying comparison.
        QTRY_COMPARE(editor.line_number_area()->width(), editor.line_number_area_width());
    }
};

QTEST_MAIN(TestCodeEditor)
#include "tst_code_editor.moc"
