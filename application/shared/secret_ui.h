#pragma once

#include <QString>
#include <QAbstractButton>
#include <QToolButton>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"
#include "application/theme/ostrel_colors.h"

class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// Glyphs of the bundled icon font that the screens share.
namespace glyph {
inline constexpr char32_t kAdd = 0xE145, kAddCircle = 0xE147, kEdit = 0xE3C9, kRename = 0xE9A2, kMove = 0xE9A1,
                          kCopy = 0xE14D, kArchive = 0xE149, kUnarchive = 0xE169, kKey = 0xE0DA,
                          kDocument = 0xE873, kFolder = 0xE2C7, kDelete = 0xE872, kDeleteForever = 0xE92B,
                          kHistory = 0xE889, kRestore = 0xE8B3, kShow = 0xE8F4, kHide = 0xE8F5, kCheck = 0xE5CA,
                          kClose = 0xE5CD, kDice = 0xEB40, kRefresh = 0xE5D5, kSearch = 0xE8B6, kInfo = 0xE88E,
                          kCalendar = 0xE935, kDigits = 0xE400, kList = 0xE896, kNotes = 0xE26C,
                          kText = 0xE262, kImage = 0xE3F4, kVideo = 0xE04B, kMic = 0xE029, kFile = 0xE24D,
                          kClip = 0xE226, kLabel = 0xE892, kAccess = 0xEF3D, kPdf = 0xE415;
}

// A compact icon button; its tooltip is also its accessible name.
QToolButton* iconButton(char32_t icon, const QString& tooltip, Tone tone, QWidget* parent);
// A label in a style of the type scale.
QLabel* textLabel(const QString& text, const struct TextStyle& style, QWidget* parent);
// An icon of the icon font drawn as a label's text at `pixelSize`. The glyph is a private
// character of the font, which a screen reader would spell out: it reads `words` instead.
QLabel* glyphLabel(char32_t icon, const QString& words, const struct TextStyle& style, int pixelSize,
                   QWidget* parent);
QPushButton* roleButton(const QString& text, int role, QWidget* parent);
// Takes the widget out of the tree now and deletes it at the next turn of the loop.
void dropWidget(QWidget* widget);
// Takes every item out of the layout; its widgets go as `dropWidget` says.
void clearLayout(QLayout* layout);
// Lays out a full page of the vault: a bar with "Back" and the title, and below it a
// scrolling column, which is returned.
QVBoxLayout* pageColumn(QWidget* page, const QString& title);
// The same bar alone, on top of the page's own layout, which is returned for the page's
// body (a list that scrolls itself).
QVBoxLayout* pageFrame(QWidget* page, const QString& title);

// A short message at the foot of `anchor`'s window, gone after `ms` (4 s by default).
// Its object name is "snack", so tests and screenshots find it.
void showSnack(QWidget* anchor, const QString& text, int ms = 4000);
// The text of the snack bar shown in `anchor`'s window, or empty.
QString snackText(const QWidget* anchor);

// One line of a list that can be tapped: an icon, a title and an optional second line,
// drawn from the theme in force. Its text (and accessible name) is the title.
class ListRow : public QAbstractButton {
    Q_OBJECT

public:
    ListRow(char32_t icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    const QString& subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    char32_t m_icon;
    QString m_subtitle;
    bool m_hovered = false;
};

// A yes/no question in the window's sheet layer: "Cancel" (and dismissing) answers no,
// the action button yes.
struct Question {
    QString title;
    QString text;
    QString action;
    bool danger = false;
    // The button that answers no.
    QString cancel = QStringLiteral("Cancel");
};
QCoro::Task<bool> ask(QWidget* anchor, Question question);

// The sheet `ask` opens.
class QuestionSheet : public Sheet {
    Q_OBJECT

public:
    explicit QuestionSheet(const Question& question, QWidget* parent = nullptr);
};

}  // namespace ostrel
