#include "application/shared/secret_texts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>

#include "application/shared/typed_text.h"

namespace ostrel::SecretTexts {

namespace {

constexpr const char* kSecretText = "ostrelSecretText";
constexpr const char* kSelected = "ostrelSecretSelected";

// Filler as long as the text it replaces, different from it and from the filler before
// it (a widget given the text it already shows does nothing).
QString fillerFor(const QString& text, char16_t fill) {
    QString filler(text.size(), QChar(fill));
    if (filler == text) filler.fill(QChar(u'#'));
    return filler;
}

// A document keeps its text in a buffer that only grows, one layout copy per paragraph
// and an undo history: the history goes, the buffer and the layouts are rebuilt twice over
// filler of the text's length, and then the document is emptied.
void wipeDocument(QTextDocument& document) {
    // Only the length is taken: the document's plain text would be one more copy.
    const qsizetype length = qMax(document.characterCount() - 1, 0);
    document.setUndoRedoEnabled(false);
    for (const char16_t fill : {u'\u2022', u'*'}) {
        document.setPlainText(QString(length, QChar(fill)));
        // Lays the filler out, so that each paragraph's layout copy is made anew.
        static_cast<void>(document.size());
    }
    document.clear();
}

void wipeLabel(QLabel& label) {
    QString shown = label.text();
    // A label made selectable by Qt shows its text through a document of its own.
    for (QTextDocument* document : label.findChildren<QTextDocument*>()) wipeDocument(*document);
    label.setTextInteractionFlags(Qt::NoTextInteraction);
    for (const char16_t fill : {u'\u2022', u'*'}) {
        label.setText(fillerFor(shown, fill));
        // Measured as the layout would, over the filler.
        static_cast<void>(label.sizeHint());
        static_cast<void>(label.heightForWidth(qMax(label.width(), 1)));
    }
    label.setText(QString());
    label.setProperty(kSelected, false);
    // The label has let go: this is the text's last holder, zeroed whole.
    wipeTypedText(shown);
}

void wipeLineEdit(QLineEdit& edit) {
    // The filler is no edit of the user's: nothing that follows the text hears of it.
    const QSignalBlocker quiet(edit);
    QString shown = edit.text();
    // Each new text is laid out as a copy made before the old copy goes: filler twice
    // puts the second filler's copy where the secret's was. Setting a text also drops the
    // undo history, whose commands hold the typed characters one by one.
    for (const char16_t fill : {u'\u2022', u'*'}) edit.setText(fillerFor(shown, fill));
    edit.setText(roomForTypedText());
    wipeTypedText(shown);
}

// Selects the whole value of a label shown with showSelectable, or drops the selection,
// painted with the theme's selection colours through the palette's roles.
void select(QLabel& label, bool on) {
    label.setProperty(kSelected, on);
    label.setAutoFillBackground(on);
    label.setBackgroundRole(on ? QPalette::Highlight : QPalette::Window);
    label.setForegroundRole(on ? QPalette::HighlightedText : QPalette::WindowText);
    label.update();
}

// A press on the label selects its value; the holder, which takes the focus, answers the
// keys and drops the selection when the focus leaves.
class Selection : public QObject {
public:
    Selection(QLabel* label, QWidget* holder) : QObject(holder), m_label(label), m_holder(holder) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (watched != m_label) break;
            m_holder->setFocus(Qt::MouseFocusReason);
            if (!m_label->text().isEmpty()) select(*m_label, true);
            break;
        case QEvent::FocusOut:
            if (watched == m_holder) select(*m_label, false);
            break;
        case QEvent::KeyPress: {
            if (watched != m_holder) break;
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::SelectAll)) {
                select(*m_label, !m_label->text().isEmpty());
                return true;
            }
            if (key->key() == Qt::Key_Escape && selected(m_label)) {
                select(*m_label, false);
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QLabel* m_label;
    QWidget* m_holder;
};

}  // namespace

void mark(QWidget* widget) {
    if (widget) widget->setProperty(kSecretText, true);
}

void wipe(QWidget* widget) {
    if (!widget || !widget->property(kSecretText).toBool()) return;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        wipeLabel(*label);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        wipeLineEdit(*edit);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        // The filler is no edit of the user's: nothing that follows the text hears of it.
        const QSignalBlocker quiet(plain);
        wipeDocument(*plain->document());
    } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
        const QSignalBlocker quiet(rich);
        wipeDocument(*rich->document());
    }
}

void wipeAll() {
    for (QWidget* widget : QApplication::allWidgets()) wipe(widget);
}

QWidget* showSelectable(QLabel* label) {
    mark(label);
    // A label that takes the focus, lets text be selected or reads its text as rich text
    // lays it out through a document of its own: none of the three.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFocusPolicy(Qt::NoFocus);
    label->setContextMenuPolicy(Qt::NoContextMenu);
    label->setCursor(Qt::IBeamCursor);
    auto* holder = new QWidget(label->parentWidget());
    holder->setObjectName(QStringLiteral("selectableValue"));
    holder->setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    label->setParent(holder);
    layout->addWidget(label);
    auto* selection = new Selection(label, holder);
    label->installEventFilter(selection);
    holder->installEventFilter(selection);
    return holder;
}

bool selected(const QLabel* label) { return label && label->property(kSelected).toBool(); }

}  // namespace ostrel::SecretTexts
