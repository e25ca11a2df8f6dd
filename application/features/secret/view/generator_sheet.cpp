/*
 * Lets the user tune a generator and take one of its values. Control changes run one way: a
 * handler passes one changed setting to update(), which merges it into m_settings and calls
 * regenerate(), and refresh() then writes the settings and the value back into the controls. Those
 * writes emit the same signals as the user does, so m_refreshing, or for the modes a comparison
 * with m_settings, keeps them from starting another round. The value lives in m_value, from which
 * both copying and "Use this" take it.
 */
#include "application/features/secret/view/generator_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "application/features/secret/controller/clipboard_guard.h"
#include "application/features/secret/controller/strength_grade.h"
#include "application/shared/copy_route.h"
#include "application/shared/secret_texts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"
#include "domain/keys/secret_generator.h"

namespace ostrel {

using domain::GeneratorMode;

namespace {

// The bar of the strength meter: 6 px high, fully rounded, filled by the grade's share.
class StrengthBar : public QWidget {
public:
    explicit StrengthBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
    void setGrade(double fill, Tone tone) {
        m_fill = fill;
        m_tone = tone;
        update();
    }

protected:
    // Paints the sunken track over the full width, then the filled part on top: a fill of 0.5 on a
    // bar 200 px wide covers the left 100 px. Colours are read at each paint, so a repaint picks
    // up the current theme.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF all = rect();
        p.setBrush(colors().surfaceSunken);
        p.drawRoundedRect(all, 3, 3);
        p.setBrush(colors().of(m_tone));
        p.drawRoundedRect(QRectF(0, 0, all.width() * m_fill, all.height()), 3, 3);
    }

private:
    double m_fill = 0;
    Tone m_tone = Tone::Danger;
};

// Both ends are included; they serve as the slider's limits and as the bounds for clamping.
struct Range {
    int min;
    int max;
};

// Counts words for a passphrase and characters for the other modes.
Range rangeFor(GeneratorMode mode) {
    switch (mode) {
        case GeneratorMode::passphrase: return {3, 10};
        case GeneratorMode::pin: return {4, 12};
        default: return {8, 64};
    }
}

}  // namespace

// Creates and connects the controls first and fills them afterwards through refresh(), so the
// starting settings are written in one place only. The backend is kept by reference and must
// outlive the sheet; the clipboard guard may go away earlier.
GeneratorSheet::GeneratorSheet(crypto::CryptoBackend& backend, QPointer<ClipboardGuard> clipboard, QWidget* parent)
    : Sheet(parent), m_backend(backend), m_clipboard(std::move(clipboard)) {
    setObjectName(QStringLiteral("generatorSheet"));
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("Generate"), type.titleLarge, this));

    auto* box = new QFrame(this);
    setRole(box, WidgetRole::Notice);
    auto* boxRow = new QHBoxLayout(box);
    m_text = new QLineEdit(box);
    m_text->setReadOnly(true);
    m_text->setFrame(false);
    m_text->setAccessibleName(QStringLiteral("Generated value"));
    SecretTexts::mark(m_text);
    m_text->setFont(OstrelTypography::mono(Tone::Text, 15).font());
    boxRow->addWidget(m_text, 1);
    // The value is selectable; copying it by keyboard goes where the button's copy goes.
    routeCopies(m_text, [this] { copy(); });
    QToolButton* copyButton = iconButton(glyph::kCopy, kCopy, Tone::Text, box);
    boxRow->addWidget(copyButton);
    QToolButton* again = iconButton(glyph::kRefresh, QStringLiteral("Generate another"), Tone::Text, box);
    boxRow->addWidget(again);
    layout->addWidget(box);
    connect(copyButton, &QToolButton::clicked, this, [this] { copy(); });
    connect(again, &QToolButton::clicked, this, [this] { regenerate(); });

    m_meter = new QWidget(this);
    auto* meterRow = new QHBoxLayout(m_meter);
    meterRow->setContentsMargins(0, 0, 0, 0);
    // Must remain the first child widget of m_meter, ahead of the strength label, because
    // refresh() takes the first one it finds for the bar.
    auto* bar = new StrengthBar(m_meter);
    meterRow->addWidget(bar, 1);
    m_strength = textLabel(QString(), type.labelMedium, m_meter);
    m_strength->setObjectName(QStringLiteral("strength"));
    meterRow->addWidget(m_strength);
    layout->addWidget(m_meter);

    auto* modeRow = new QHBoxLayout();
    m_modes = new QButtonGroup(this);
    const std::pair<QString, GeneratorMode> modes[] = {{QStringLiteral("Random"), GeneratorMode::random},
                                                       {QStringLiteral("Words"), GeneratorMode::passphrase},
                                                       {QStringLiteral("PIN"), GeneratorMode::pin}};
    for (const auto& [label, mode] : modes) {
        QPushButton* segment = roleButton(label, int(WidgetRole::OutlinedButton), this);
        segment->setCheckable(true);
        // One of a group: read out as a radio button, the chosen mode checked.
        segment->setAutoExclusive(true);
        // The button's id is the mode's own number; the toggle handler turns it back into a mode,
        // and refresh() finds the button by it.
        m_modes->addButton(segment, int(mode));
        modeRow->addWidget(segment);
    }
    layout->addLayout(modeRow);
    // Checked by a click, a key or an assistive tool's Toggle alike.
    connect(m_modes, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        const auto mode = static_cast<GeneratorMode>(id);
        if (checked && mode != m_settings.mode) update({.mode = mode});
    });

    auto* sliderRow = new QHBoxLayout();
    m_sliderLabel = textLabel(QString(), type.bodyMedium, this);
    m_sliderLabel->setFixedWidth(72);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setAccessibleName(QStringLiteral("Length"));
    m_sliderValue = textLabel(QString(), type.bodyMedium, this);
    m_sliderValue->setFixedWidth(32);
    m_sliderValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderRow->addWidget(m_sliderLabel);
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(m_sliderValue);
    layout->addLayout(sliderRow);
    // One slider edits two settings: the word count for a passphrase, the length for random text
    // and PINs. Those two share the length, so a change made in one carries over to the other.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (m_refreshing) return;
        if (m_settings.mode == GeneratorMode::passphrase) {
            update({.wordCount = v});
        } else {
            update({.length = v});
        }
    });

    m_switches = new QWidget(this);
    auto* switches = new QVBoxLayout(m_switches);
    switches->setContentsMargins(0, 0, 0, 0);
    // Parented to m_switches, so refresh() shows or hides the boxes and the note below them in one
    // call.
    auto makeSwitch = [&](const QString& text) {
        auto* box = new QCheckBox(text, m_switches);
        box->setAccessibleName(text.section(u'\n', 0, 0));
        switches->addWidget(box);
        return box;
    };
    m_upper = makeSwitch(QStringLiteral("Uppercase"));
    m_digits = makeSwitch(QStringLiteral("Digits"));
    m_symbols = makeSwitch(QStringLiteral("Symbols"));
    m_ambiguous = makeSwitch(QStringLiteral("Avoid look-alike characters"));
    switches->addWidget(textLabel(QStringLiteral("Excludes 0 O 1 l I |"), type.bodySmall.withTone(Tone::Muted),
                                    m_switches));
    layout->addWidget(m_switches);
    // setChecked() in refresh() emits toggled too whenever the state differs; without the guard,
    // showing a setting would generate another value.
    connect(m_upper, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing) update({.useUppercase = on});
    });
    connect(m_digits, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing) update({.useDigits = on});
    });
    connect(m_symbols, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing) update({.useSymbols = on});
    });
    connect(m_ambiguous, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing) update({.excludeAmbiguous = on});
    });

    m_use = roleButton(QStringLiteral("Use this"), int(WidgetRole::FilledButton), this);
    layout->addWidget(m_use);
    connect(m_use, &QPushButton::clicked, this, [this] {
        if (m_value) answer(QString::fromStdString(m_value->value));
    });

    // Shows the starting settings with an empty value, a hidden meter and "Use this" disabled.
    refresh();
    // The first frame shows no value yet; the first one follows at once.
    QTimer::singleShot(0, this, [this] {
        // update() or regenerate() may have been called before the event loop got here; the value
        // they made is kept.
        if (!m_value) regenerate();
    });
}

// Only the settings named in the changes are replaced. The earlier value is given up even when the
// new settings equal the old ones.
void GeneratorSheet::update(const domain::GeneratorSettings::Changes& changes) {
    m_settings = m_settings.copyWith(changes);
    regenerate();
}

// The one place where m_value is assigned. refresh() has to follow, since the controls do not
// notice the new value by themselves.
void GeneratorSheet::regenerate() {
    domain::SecretGenerator generator(m_backend);
    m_value = generator.generate(m_settings);
    refresh();
}

// Takes the whole value, not the selection: Ctrl+C with three characters selected still copies all
// of it. Without a value, or once the guard is gone, it does nothing.
void GeneratorSheet::copy() {
    if (m_value && m_clipboard) m_clipboard->copy(QString::fromStdString(m_value->value));
}

// Brings each control in line with m_settings and m_value. It changes neither, so it can be called
// at any time.
void GeneratorSheet::refresh() {
    m_refreshing = true;
    m_text->setText(m_value ? QString::fromStdString(m_value->value) : QString());
    m_meter->setVisible(m_value.has_value());
    if (m_value) {
        const StrengthGrade grade = StrengthGrade::of(m_value->bits);
        // StrengthBar has no Q_OBJECT, so findChild() cannot look for it by type. The cast is
        // unchecked and holds only while the bar comes first in m_meter.
        static_cast<StrengthBar*>(m_meter->findChild<QWidget*>())->setGrade(grade.fill, grade.tone);
        m_strength->setText(StrengthGrade::text(m_value->bits));
        setTone(m_strength, grade.tone);
    }
    // The group is exclusive, so checking this button unchecks the previous one.
    if (QAbstractButton* segment = m_modes->button(int(m_settings.mode))) segment->setChecked(true);
    const bool words = m_settings.mode == GeneratorMode::passphrase;
    const Range range = rangeFor(m_settings.mode);
    const int setting = words ? m_settings.wordCount : m_settings.length;
    m_sliderLabel->setText(words ? QStringLiteral("Words") : QStringLiteral("Length"));
    m_slider->setAccessibleName(m_sliderLabel->text());
    // Changing the range can move the thumb by itself: from 5 words to random text, the limits 8
    // to 64 push it to 8 and emit valueChanged. Without m_refreshing, that 8 would overwrite the
    // chosen length.
    m_slider->setRange(range.min, range.max);
    // The thumb stays inside its range; the number shows the setting itself.
    m_slider->setValue(std::clamp(setting, range.min, range.max));
    m_sliderValue->setText(QString::number(setting));
    // The switches' settings are kept while they are hidden and apply again on return to random
    // text.
    m_switches->setVisible(m_settings.mode == GeneratorMode::random);
    m_upper->setChecked(m_settings.useUppercase);
    m_digits->setChecked(m_settings.useDigits);
    m_symbols->setChecked(m_settings.useSymbols);
    m_ambiguous->setChecked(m_settings.excludeAmbiguous);
    m_use->setEnabled(m_value.has_value());
    // Has to be reached on every path. Were the flag left set, the slider and the switches would
    // be ignored from then on.
    m_refreshing = false;
}

// The sheet is created without a parent and handed to showSheet(). The backend is passed by
// reference through the coroutine into the sheet, so it has to stay alive until the task
// completes.
QCoro::Task<std::optional<QString>> showGeneratorSheet(QWidget* anchor, crypto::CryptoBackend& backend,
                                                       QPointer<ClipboardGuard> clipboard) {
    QCoro::Task<std::optional<QString>> shown =
        showSheet<QString>(anchor, new GeneratorSheet(backend, std::move(clipboard)));
    co_return co_await std::move(shown);
}

}  // namespace ostrel
