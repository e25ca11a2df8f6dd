#pragma once

#include <QAbstractButton>
#include <QString>

#include "application/theme/ostrel_colors.h"

class QHBoxLayout;
class QLabel;

namespace ostrel {

// One row of the preferences: a title, a muted second line and a control at its end.
// Tapping the row runs its action, if it has one.
class PreferenceRow : public QAbstractButton {
    Q_OBJECT

public:
    PreferenceRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    void setSubtitle(const QString& text);
    // The control at the end of the row (a switch, a chevron, a drop-down ...), taken as
    // the row's own.
    void setTrailing(QWidget* widget);
    void setLeading(QWidget* widget);
    // Draws the title in the danger colour.
    void setDanger(bool danger);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QHBoxLayout* m_line = nullptr;
    bool m_hovered = false;
};

// An icon of the bundled font at the size a row's leading or trailing glyph has.
QLabel* rowGlyph(char32_t glyph, Tone tone, QWidget* parent);

}  // namespace ostrel
