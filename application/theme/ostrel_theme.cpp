/*
 * Turns a palette into what Qt needs to draw the application in it, and switches the running
 * application over. build() derives the QPalette and the stylesheet from one set of colours;
 * apply() copies the result into the single theme behind inForce() and then hands its parts to
 * QApplication. current() and colors() read that same object, so painting code and the stylesheet
 * agree. setRole, setDanger and setFieldError set properties that the sheet's selectors match on,
 * and have a styled widget polished again, because Qt does not re-evaluate such selectors when a
 * property changes.
 */
#include "application/theme/ostrel_theme.h"

#include "application/theme/ostrel_style.h"
#include "application/theme/theme_accents.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace ostrel {

namespace {

// The alpha goes in as a whole number up to 255, a form Qt stylesheets accept, where CSS on the
// web expects 0..1.
QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Covers what a style draws from the palette and not from the sheet. The bevel roles from Light to
// Shadow get surface and border colours, so that edges drawn with them stay flat and in tone.
QPalette paletteOf(const OstrelColors& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.surfaceSunken);
    p.setColor(QPalette::AlternateBase, c.surface);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::PlaceholderText, c.textMuted);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, c.onDanger);
    p.setColor(QPalette::Highlight, c.accent);
    p.setColor(QPalette::HighlightedText, c.onAccent);
    p.setColor(QPalette::Link, c.accentText);
    p.setColor(QPalette::LinkVisited, c.accentText);
    p.setColor(QPalette::ToolTipBase, c.surface);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Light, c.surface);
    p.setColor(QPalette::Midlight, c.border);
    p.setColor(QPalette::Mid, c.borderStrong);
    p.setColor(QPalette::Dark, c.borderStrong);
    p.setColor(QPalette::Shadow, c.border);
    // setColor without a group writes the active, inactive and disabled groups alike, so the
    // disabled text colours have to be set after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.textMuted);
    }
    return p;
}

// The shared components, styled once for the whole application.
QString styleSheetOf(const OstrelColors& c, const OstrelTypography& t, bool dark) {
    // Hover and press tint a filled button with 8 % of its own text colour, which darkens it under
    // dark text and lightens it under white.
    const QColor pressOverlay = withOpacity(c.onAccent, 0.08);
    // A focused control swaps padding for its thicker border, so that it keeps its size and
    // nothing around it shifts: a plain button has 1 + 15 px above its text and 2 + 14 px when
    // focused, a filled one 0 + 16 and 2 + 14. Change a border and its padding together. Where two
    // selectors weigh the same the later rule wins, which is why the danger rules stand below the
    // filled ones and the error rules below the plain focus rule.
    const QString sheet = QStringLiteral(R"(
QToolTip { background: %surface%; color: %text%; border: 1px solid %border%; border-radius: 6px; padding: 4px 8px; }
QPushButton { color: %text%; background: transparent; border: 1px solid %borderStrong%; border-radius: 10px;
  padding: 15px 24px; font-size: %labelSize%px; font-weight: 600; min-height: 18px; }
QPushButton:hover { background: %hoverNeutral%; }
QPushButton:disabled { color: %textMuted%; border-color: %border%; }
QPushButton[ostrelRole="filled"] { background: %accent%; color: %onAccent%; border: none; padding: 16px 24px; }
QPushButton[ostrelRole="filled"]:hover { background: %accentHover%; }
QPushButton[ostrelRole="filled"]:pressed { background: %accentPressedOverlay%; }
QPushButton[ostrelRole="filled"]:disabled { background: %disabledFill%; color: %textMuted%; }
QPushButton[ostrelRole="text"] { background: transparent; color: %accentText%; border: none; border-radius: 6px;
  padding: 8px 12px; }
QPushButton[ostrelRole="text"]:hover { background: %accentTextHover%; }
QPushButton[ostrelRole="text"]:disabled { color: %textMuted%; }
QPushButton[ostrelDanger="true"] { background: %danger%; color: %onDanger%; border: none; }
QPushButton[ostrelDanger="true"]:hover { background: %dangerHover%; }
QPushButton[ostrelDanger="true"]:pressed { background: %dangerPressed%; }
QPushButton:checked { background: %accentSoft%; color: %onAccentSoft%; border-color: %accent%; }
QPushButton:focus { border: 2px solid %focus%; padding: 14px 23px; }
QPushButton[ostrelRole="filled"]:focus { border: 2px solid %text%; padding: 14px 22px; }
QPushButton[ostrelRole="text"]:focus { border: 2px solid %focus%; padding: 6px 10px; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox { background: %surfaceSunken%; color: %text%;
  border: 1px solid %borderStrong%; border-radius: 10px; padding: 15px;
  selection-background-color: %accent%; selection-color: %onAccent%; lineedit-password-character: 8226; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
  border: 2px solid %focus%; padding: 14px; }
QComboBox { padding-right: 36px; combobox-popup: 0; }
QComboBox:focus { padding-right: 35px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 32px; border: none;
  background: transparent; }
QComboBox::down-arrow { image: url(%chevron%); width: 12px; height: 12px; }
QComboBoxPrivateContainer { background: %surface%; border: 1px solid %border%; }
QComboBox QAbstractItemView { background: %surface%; color: %text%; border: 1px solid %border%; outline: 0;
  padding: 4px 0; }
QComboBox QAbstractItemView::item { min-height: 36px; padding-left: 12px; border: none; }
QComboBox QAbstractItemView::item:selected { background: %accent%; color: %onAccent%; padding-left: 12px; border: none; }
QLineEdit[ostrelError="true"] { border: 1px solid %danger%; padding: 15px; }
QLineEdit[ostrelError="true"]:focus { border: 2px solid %danger%; padding: 14px; }
QFrame[ostrelRole="card"] { background: %surface%; border: 1px solid %border%; border-radius: 14px; }
QFrame[ostrelRole="divider"] { background: %border%; border: none; max-height: 1px; min-height: 1px; }
QDialog { background: %surface%; border: 1px solid %border%; }
QMenu { background: %surface%; color: %text%; border: 1px solid %border%; border-radius: 10px; padding: 4px; }
QMenu::item { padding: 8px 16px; border-radius: 6px; }
QMenu::item:selected { background: %accentSoft%; color: %onAccentSoft%; }
QProgressBar { background: %surfaceSunken%; border: none; border-radius: 2px; max-height: 4px; text-align: center; }
QProgressBar::chunk { background: %accent%; border-radius: 2px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: %borderStrong%; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QScrollArea { background: transparent; border: none; }
QFrame[ostrelRole="notice"] { background: %surfaceSunken%; border: 1px solid %border%; border-radius: 10px; }
QLabel[ostrelRole="snack"] { background: %surface%; color: %text%; border: 1px solid %border%; border-radius: 10px;
  padding: 12px 16px; }
QWidget[ostrelTone="text"] { color: %text%; }
QWidget[ostrelTone="muted"] { color: %textMuted%; }
QWidget[ostrelTone="accent"] { color: %accent%; }
QWidget[ostrelTone="accentText"] { color: %accentText%; }
QWidget[ostrelTone="danger"] { color: %danger%; }
QWidget[ostrelTone="onAccent"] { color: %onAccent%; }
QWidget[ostrelTone="onAccentSoft"] { color: %onAccentSoft%; }
QWidget[ostrelTone="success"] { color: %success%; }
QWidget[ostrelTone]:disabled { color: %textMuted%; }
)");
    QString result = sheet;
    // The closing percent sign is part of each key, so %text% cannot match inside %textMuted% and
    // the order of the entries does not matter. A placeholder used in the sheet but absent here
    // would stay in it as literal text.
    const std::pair<const char*, QColor> colors[] = {
        {"%surface%", c.surface},
        {"%surfaceSunken%", c.surfaceSunken},
        {"%text%", c.text},
        {"%textMuted%", c.textMuted},
        {"%border%", c.border},
        {"%borderStrong%", c.borderStrong},
        {"%accent%", c.accent},
        {"%onAccent%", c.onAccent},
        {"%accentSoft%", c.accentSoft},
        {"%onAccentSoft%", c.onAccentSoft},
        {"%accentText%", c.accentText},
        {"%focus%", c.focus},
        {"%danger%", c.danger},
        {"%onDanger%", c.onDanger},
        {"%dangerHover%", over(withOpacity(c.onDanger, 0.08), c.danger)},
        {"%dangerPressed%", over(withOpacity(c.onDanger, 0.16), c.danger)},
        {"%success%", c.success},
        {"%accentHover%", over(pressOverlay, c.accent)},
        {"%accentPressedOverlay%", over(pressOverlay, c.accentPressed)},
        {"%accentTextHover%", withOpacity(c.accentText, 0.08)},
        {"%hoverNeutral%", withOpacity(c.text, 0.05)},
        {"%disabledFill%", withOpacity(c.text, 0.12)},
    };
    for (const auto& [key, color] : colors) result.replace(QLatin1String(key), css(color));
    // The sheet takes whole pixels; labelLarge has size 14, so buttons get 14px.
    result.replace(QLatin1String("%labelSize%"), QString::number(qRound(t.labelLarge.size)));
    // Drawn in the theme's text colour, which no accent changes.
    result.replace(QLatin1String("%chevron%"),
                   dark ? QStringLiteral(":/theme/chevron-dark.png") : QStringLiteral(":/theme/chevron-light.png"));
    return result;
}

// `dark` is the caller's word and is not checked against colors.isDark(). It picks the chevron
// image and is kept in the theme; the colours come from `colors` alone.
OstrelTheme build(const OstrelColors& colors, bool dark) {
    OstrelTheme theme;
    theme.colors = colors;
    theme.text = OstrelTypography::build();
    theme.palette = paletteOf(colors);
    // Needs theme.text filled in already, for the size of the button labels.
    theme.styleSheet = styleSheetOf(colors, theme.text, dark);
    theme.dark = dark;
    return theme;
}

// Built on first use, so colors() and current() work before any apply(). Later themes are assigned
// into this same object: a reference to it stays valid across a switch but then reads the new
// values, so copy what must outlast one.
OstrelTheme& inForce() {
    static OstrelTheme theme = build(OstrelColors::light(), false);
    return theme;
}

}  // namespace

OstrelTheme OstrelTheme::lightWith(const OstrelColors& colors) { return build(colors, false); }

OstrelTheme OstrelTheme::darkWith(const OstrelColors& colors) { return build(colors, true); }

// An accent preference is first resolved to a full palette, and the same flag then chooses both
// the base palette and the kind of theme built from it.
OstrelTheme OstrelTheme::forAccent(const QString& accentPreference, bool dark) {
    return dark ? darkWith(ThemeAccents::dark(accentPreference)) : lightWith(ThemeAccents::light(accentPreference));
}

void OstrelTheme::apply(const OstrelTheme& theme) {
    // Stored before Qt is told, so that a widget calling colors() while it handles the change
    // already gets the new palette.
    inForce() = theme;
    // With no QApplication there are no widgets to restyle, and the theme is only remembered.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // One style everywhere, so the palette and the sheet look the same on every desktop.
    // (Once a stylesheet is set, QApplication::style() is the sheet's wrapper: the style
    // put in is remembered instead.)
    static QPointer<OstrelStyle> installed;
    // QApplication owns the style and deletes it, which clears the QPointer. The style is thus
    // installed once per application and not again at every theme switch, and a later application
    // in the same process gets its own.
    if (installed.isNull()) {
        installed = new OstrelStyle;
        QApplication::setStyle(installed);
    }
    // Starts from the font in use, so the family is kept and only the size is set, to bodyMedium's
    // 14 px. TextStyle::font() builds on this font in turn.
    QFont font = QApplication::font();
    font.setPixelSize(qRound(theme.text.bodyMedium.size));
    QApplication::setFont(font);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

const OstrelTheme& OstrelTheme::current() { return inForce(); }

const OstrelColors& colors() { return inForce().colors; }

void setRole(QWidget* widget, WidgetRole role) {
    // Indexed by the enum's value, so a role added to WidgetRole needs its name at the same
    // position. The sheet has no rule for "outlined": such a button gets the plain QPushButton
    // look.
    static const char* const names[] = {"filled", "text", "outlined", "card", "divider", "notice", "snack"};
    widget->setProperty("ostrelRole", QString::fromLatin1(names[static_cast<int>(role)]));
    // A widget not yet polished reads the property when it is first styled; one already polished
    // keeps its old look until it is taken through unpolish and polish.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// Meant to go on top of the filled role, whose padding and disabled look still apply. The mark is
// only ever set here, with no argument to take it back.
void setDanger(QWidget* button) {
    button->setProperty("ostrelDanger", true);
    if (button->testAttribute(Qt::WA_WState_Polished)) {
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void setFieldError(QWidget* field, bool error) {
    // Makes repeated calls cheap, for instance validation on each keystroke, since polishing again
    // is costly. A property never set reads as false, so clearing the error of a fresh field ends
    // here.
    if (field->property("ostrelError").toBool() == error) return;
    field->setProperty("ostrelError", error);
    field->style()->unpolish(field);
    field->style()->polish(field);
    // Asks for a repaint, so that the new border shows without waiting for another event.
    field->update();
}

}  // namespace ostrel
