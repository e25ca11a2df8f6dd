/*
 * Shows the stored appearance preferences as colour fields and a wallpaper choice, and sends
 * changes back as asynchronous writes to Settings. Data runs in a circle: a tap calls a Settings
 * setter, the settings watch signals a change, and refresh() copies the stored values into the
 * controls. The tap handlers here never set a control themselves. Picking a photo goes through
 * Appearance instead, and ends in refresh() as long as the screen still exists. The photo preview
 * is a private widget that decodes the file and paints either the picture or a placeholder.
 */
#include "application/features/appearance/view/appearance_screen.h"

#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/features/appearance/view/color_field.h"
#include "application/shared/secret_ui.h"
#include "application/shared/segmented_choice.h"
#include "application/shell/settings/settings.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Icon glyphs by code point: kLibrary goes on the photo button, the others on swatches and
// wallpaper segments.
constexpr char32_t kSparkle = 0xE65F, kBlock = 0xE14B, kGradient = 0xE3E9, kSquare = 0xE3C6, kPhotoGlyph = 0xE410,
                   kLibrary = 0xE413;

// The chosen photo cropped to 16:9 with rounded corners, or a box saying there is none.
class PhotoPreview : public QWidget {
public:
    explicit PhotoPreview(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("photoPreview"));
        setMinimumHeight(120);
    }

    // Hides QWidget::show(), so a caller needs a PhotoPreview pointer to reach it. The old image
    // is cleared first: with no file, or one that cannot be read, m_image stays null and the
    // placeholder is painted.
    void show(const std::optional<std::filesystem::path>& file) {
        m_image = QImage();
        if (file) {
            QImageReader reader(QString::fromStdString(file->string()));
            // Applies the orientation stored in the file, so a photo taken sideways appears
            // upright.
            reader.setAutoTransform(true);
            // A wallpaper is shown small here: no need to decode more than this.
            const QSize size = reader.size();
            // Only the width triggers the reduction, but the result fits a 1600 by 1600 box: 4000
            // by 3000 is decoded as 1600 by 1200. An invalid size means the reader could not tell
            // it in advance, and the image is then decoded unscaled.
            if (size.isValid() && size.width() > 1600) reader.setScaledSize(size.scaled(1600, 1600, Qt::KeepAspectRatio));
            m_image = reader.read();
        }
        setAccessibleName(m_image.isNull() ? AppearanceScreen::kNoPhoto : QStringLiteral("Background photo"));
        updateGeometry();
        update();
    }
    bool hasPhoto() const { return !m_image.isNull(); }

    bool hasHeightForWidth() const override { return true; }
    // Gives 16:9 for a photo, so 320 wide is 180 high, and a flat 120 for the placeholder. The
    // answer changes with the image, which is why show() calls updateGeometry().
    int heightForWidth(int width) const override { return m_image.isNull() ? 120 : width * 9 / 16; }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const OstrelColors& c = colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        if (m_image.isNull()) {
            p.fillPath(box, c.surfaceSunken);
            p.setPen(QPen(c.border, 1));
            p.drawPath(box);
            p.setPen(c.textMuted);
            p.drawText(rect(), Qt::AlignCenter, AppearanceScreen::kNoPhoto);
            return;
        }
        p.setClipPath(box);
        // Scales the photo until it covers the frame and centres it, so the overflow is cut evenly
        // on two sides. A 1600 by 1200 image in a 320 by 180 frame becomes 320 by 240 and starts
        // at y = -30. The rounded clip set above hides the rest.
        const QSizeF frame = size();
        QSizeF shown = m_image.size();
        shown.scale(frame, Qt::KeepAspectRatioByExpanding);
        const QRectF target((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2,
                            shown.width(), shown.height());
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

}  // namespace

AppearanceScreen::AppearanceScreen(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("appearanceScreen"));
    if (m_inputs.settings) {
        // Parenting the watch to the screen makes Qt delete it together with the screen.
        m_inputs.settings->setParent(this);
        connect(m_inputs.settings, &HolderWatchBase::changed, this, &AppearanceScreen::refresh);
    }
    QVBoxLayout* column = pageColumn(this, kTitle);
    QWidget* host = column->parentWidget();
    const OstrelTypography& type = OstrelTheme::current().text;
    auto section = [&](const QString& title, const QString& note, QWidget* control) {
        column->addSpacing(8);
        column->addWidget(textLabel(title, type.titleMedium, host));
        QLabel* explanation = textLabel(note, type.bodySmall.withTone(Tone::Muted), host);
        explanation->setWordWrap(true);
        column->addWidget(explanation);
        column->addWidget(control);
        // A screen reader names the group of swatches by its heading.
        if (control->accessibleName().isEmpty()) control->setAccessibleName(title);
    };
    const std::shared_ptr<Settings> held = settings();
    // Turns a Settings member function into a change callback for a ColorField. Settings is looked
    // up at each call, not when the screen is built, and with no holder the change is dropped.
    auto setter = [this](QCoro::Task<> (Settings::*set)(std::string)) {
        return [this, set](const QString& value) {
            if (std::shared_ptr<Settings> s = settings()) detach(this, ((*s).*set)(value.toStdString()));
        };
    };
    m_accent = new ColorField(QStringLiteral("accent"), QString(), setter(&Settings::setAccent), {}, held, host);
    section(kAccent, kAccentNote, m_accent);
    m_iconColor = new ColorField(QStringLiteral("iconColor"), QString(), setter(&Settings::setIconColor),
                                 {ColorOption{QString(), QStringLiteral("Accent"), std::nullopt, false, kSparkle}},
                                 held, host);
    section(kIconColour, kIconColourNote, m_iconColor);
    m_iconBackground = new ColorField(
        QStringLiteral("iconBackground"), QString(), setter(&Settings::setIconBackground),
        {ColorOption{QString(), QStringLiteral("Default"), std::nullopt, false, std::nullopt},
         ColorOption{QString::fromLatin1(Settings::kTransparent), QStringLiteral("Transparent"), std::nullopt, true,
                     kBlock}},
        held, host);
    section(kIconBackground, kIconBackgroundNote, m_iconBackground);
    m_appBackground = new ColorField(QStringLiteral("appBackground"), QString(), setter(&Settings::setAppBackground),
                                     {ColorOption{QString(), QStringLiteral("None"), std::nullopt, false, std::nullopt}},
                                     held, host);
    section(kAppBackground, kAppBackgroundNote, m_appBackground);
    m_wallpaper = new SegmentedChoice({{QStringLiteral("mesh"), kPainted, kGradient, {}},
                                       {QStringLiteral("flat"), kFlat, kSquare, {}},
                                       {QStringLiteral("photo"), kPhoto, kPhotoGlyph, {}}},
                                      QStringLiteral("mesh"), host);
    m_wallpaper->setAccessibleName(kWallpaper);
    connect(m_wallpaper, &SegmentedChoice::chosen, this, &AppearanceScreen::chooseWallpaper);
    section(kWallpaper, kWallpaperNote, m_wallpaper);

    // Preview, button and note share one parent so that refresh() can show or hide them together.
    m_photoSection = new QWidget(host);
    auto* photo = new QVBoxLayout(m_photoSection);
    photo->setContentsMargins(0, 8, 0, 0);
    photo->setSpacing(8);
    m_photoBox = new PhotoPreview(m_photoSection);
    photo->addWidget(m_photoBox);
    m_photoButton = new QPushButton(MaterialIcons::icon(kLibrary, Tone::Accent), kChoose, m_photoSection);
    setRole(m_photoButton, WidgetRole::OutlinedButton);
    connect(m_photoButton, &QPushButton::clicked, this, &AppearanceScreen::pickPhoto);
    photo->addWidget(m_photoButton, 0, Qt::AlignLeft);
    QLabel* note = textLabel(kLocalOnly, type.bodySmall.withTone(Tone::Muted), m_photoSection);
    photo->addWidget(note);
    column->addWidget(m_photoSection);
    column->addStretch();
    // Must stay last: refresh() uses every control created above without checking for null.
    refresh();
}

// Null when no watch was passed in or when the watch has no holder, so each caller checks before
// use.
std::shared_ptr<Settings> AppearanceScreen::settings() const {
    return m_inputs.settings ? m_inputs.settings->holder() : nullptr;
}

// Matches the slot names given in the constructor, such as "iconColor"; an unknown name gives
// null.
ColorField* AppearanceScreen::field(const QString& slot) const {
    for (ColorField* field : {m_accent, m_iconColor, m_iconBackground, m_appBackground})
        if (field->slot() == slot) return field;
    return nullptr;
}

// Copies the stored preferences into all controls. It may run at any time, also before the
// settings have loaded; the accent then shows "ember", the wallpaper "mesh", and the other fields
// get an empty value.
void AppearanceScreen::refresh() {
    const std::shared_ptr<Settings> held = settings();
    const bool loaded = held && held->state().hasValue() && held->state().value;
    const AppSettings values = loaded ? *held->state().value : AppSettings{};
    m_accent->setValue(loaded ? QString::fromStdString(values.accentId.empty() ? "ember" : values.accentId)
                              : QStringLiteral("ember"));
    m_iconColor->setValue(QString::fromStdString(loaded ? values.iconColorId : std::string()));
    m_iconBackground->setValue(QString::fromStdString(loaded ? values.iconBackgroundId : std::string()));
    m_appBackground->setValue(QString::fromStdString(loaded ? values.appBackgroundId : std::string()));
    const QString style = loaded ? QString::fromStdString(values.background) : QStringLiteral("mesh");
    m_wallpaper->setCurrent(style);
    const bool photo = style == QStringLiteral("photo");
    m_photoSection->setVisible(photo);
    // The file is asked for only when the style is "photo" and a callback was given; otherwise the
    // preview is cleared.
    m_shownPhoto = photo && m_inputs.photoFile ? m_inputs.photoFile() : std::nullopt;
    auto* preview = static_cast<PhotoPreview*>(m_photoBox);
    preview->show(m_shownPhoto);
    // A file that exists but cannot be decoded counts as no photo, so shownPhoto() agrees with
    // what is painted and the button offers to choose rather than change.
    if (!preview->hasPhoto()) m_shownPhoto.reset();
    m_photoButton->setText(preview->hasPhoto() ? kChange : kChoose);
    m_photoButton->setAccessibleName(m_photoButton->text());
}

// Stores the tapped style. "photo" is stored directly only when the loaded settings already hold a
// photo; otherwise the picker opens first and this method leaves the style alone.
void AppearanceScreen::chooseWallpaper(const QString& style) {
    const std::shared_ptr<Settings> held = settings();
    if (!held) return;
    if (style == QStringLiteral("photo")) {
        const bool loaded = held->state().hasValue() && held->state().value;
        if (!loaded || !held->state().value->backgroundPhoto) {
            pickPhoto();
            return;
        }
        detach(this, held->setBackground("photo"));
        return;
    }
    detach(this, held->setBackground(style.toStdString()));
}

void AppearanceScreen::pickPhoto() {
    if (!m_inputs.appearance) return;
    // The lambda captures nothing and takes its data as parameters, because those are kept in the
    // coroutine's frame while captures would vanish with the lambda when pickPhoto() returns. The
    // shared pointer keeps Appearance alive during the wait, and the QPointer turns null if the
    // screen is destroyed meanwhile.
    auto run = [](QPointer<AppearanceScreen> self, std::shared_ptr<Appearance> appearance) -> QCoro::Task<> {
        QCoro::Task<bool> picking = appearance->pickBackgroundPhoto();
        const bool stored = co_await std::move(picking);
        if (!self) co_return;
        if (!stored) showSnack(self, kNothingPicked, 4000);
        // Runs after a cancelled pick too, so the wallpaper control is set to the stored style
        // again after a tap on "photo" that led nowhere.
        self->refresh();
    };
    detach(this, run(QPointer<AppearanceScreen>(this), m_inputs.appearance));
}

}  // namespace ostrel
