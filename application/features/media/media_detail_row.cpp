/*
 * Shows one media field as a header with buttons above a preview, an audio player or a
 * placeholder. load() gets the attacher, looks up the attachment and reads its bytes if it can be
 * previewed, then stores the results in members; rebuild() draws from those members and starts
 * nothing itself. The row can be destroyed during a wait, so the coroutines hold a QPointer to it
 * and test that before using the row again. Reveal, export and open are started from the widgets
 * rebuild() creates.
 */
#include "application/features/media/media_detail_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/media/audio_player_bar.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_export.h"
#include "application/features/media/media_field.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/media_thumbnail.h"
#include "application/features/media/media_viewer.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// Only pictures and PDFs are read for a preview; other kinds show their icon.
bool previewed(const MediaAttachment& media) { return media.isImage() || media.isPdf(); }

}  // namespace

MediaDetailRow::MediaDetailRow(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    // An unmasked row gets no toggle, so it has to start revealed or its content could not be
    // shown.
    if (!m_inputs.masked) m_inputs.revealed = true;
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 6, 0, 6);
    rebuild();
    // The attachment is looked up once the text around it is on screen.
    QTimer::singleShot(0, this, [this] { reload(); });
}

MediaDetailRow::~MediaDetailRow() = default;

void MediaDetailRow::reload() { detach(this, load()); }

MediaPreview* MediaDetailRow::preview() const { return m_preview; }

AudioPlayerBar* MediaDetailRow::player() const { return m_player; }

QString MediaDetailRow::statusText() const { return m_status ? m_status->text() : QString(); }

// Keeps the first attacher obtained for later calls. If two calls wait at once, the first to
// finish sets the member and each returns the one it got; a call whose row has gone still returns
// its result but leaves the member alone.
QCoro::Task<std::shared_ptr<MediaAttacher>> MediaDetailRow::attacher() {
    if (!m_attacher && m_inputs.attacher) {
        QPointer<MediaDetailRow> self(this);
        QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_inputs.attacher();
        std::shared_ptr<MediaAttacher> got = co_await std::move(getting);
        if (self && !m_attacher) m_attacher = got;
        co_return got;
    }
    co_return std::shared_ptr<MediaAttacher>(m_attacher);
}

QCoro::Task<void> MediaDetailRow::load() {
    QPointer<MediaDetailRow> self(this);
    // Each load takes the next number, so only the newest one finishes: if reload() starts load 2
    // while load 1 waits, load 1 sees that 1 is not 2 and stops without changing what is shown.
    const int generation = ++m_generation;
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = attacher();
    const std::shared_ptr<MediaAttacher> media = co_await std::move(getting);
    // self is tested first because m_generation belongs to the row and must not be read once the
    // row has gone.
    if (!self || generation != m_generation) co_return;
    std::optional<MediaAttachment> found = media ? media->forField(m_inputs.nodeId, m_inputs.fieldId) : std::nullopt;
    std::shared_ptr<const Bytes> bytes;
    if (found && previewed(*found)) {
        // Decrypted on a worker; the plaintext is moved, never copied, on the loop.
        QCoro::Task<std::optional<Bytes>> reading = media->read(*found);
        std::optional<Bytes> read = co_await std::move(reading);
        if (!self || generation != m_generation) co_return;
        // A read that gives nothing leaves bytes null; the attachment is still shown, with a
        // preview that has no content to draw.
        if (read) bytes = std::make_shared<const Bytes>(std::move(*read));
    }
    // Set together after the last wait, so no rebuild can pair a new attachment with the bytes of
    // the previous one.
    m_attachment = std::move(found);
    m_bytes = std::move(bytes);
    m_loaded = true;
    rebuild();
    emit settled();
}

void MediaDetailRow::rebuild() {
    // Everything is rebuilt in a fresh box; the old one goes whole.
    if (m_body) dropWidget(m_body);
    // Both pointed into the body just dropped; cleared here so that preview() and player() answer
    // null until new ones are built.
    m_preview = nullptr;
    m_player = nullptr;
    auto* box = new QWidget(this);
    m_body = box;
    m_layout->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(textLabel(m_inputs.label, type.labelLarge.withWeight(600), box));
    header->addStretch(1);
    column->addLayout(header);
    if (!m_attachment) {
        QString text = QString::fromUtf8(kLoading);
        if (m_loaded) {
            // The order matters: without a media id there is no file to look for, and only a field
            // that names one can have it left out or not yet synced.
            text = !m_inputs.hasMediaId  ? QString::fromUtf8(kNoFile)
                   : m_inputs.notIncluded ? m_inputs.typeLabel + QString::fromUtf8(kNotIncluded)
                                          : m_inputs.typeLabel + QString::fromUtf8(kNotSynced);
        }
        m_status = textLabel(text, type.bodySmall.withTone(Tone::Muted), box);
        m_status->setObjectName(QStringLiteral("mediaStatus"));
        header->addWidget(m_status);
        // With no attachment there is nothing to reveal, export or play, so none of those widgets
        // are built.
        return;
    }
    m_status = nullptr;
    const MediaAttachment& media = *m_attachment;
    if (m_inputs.masked) {
        m_toggle = iconButton(m_inputs.revealed ? glyph::kHide : glyph::kShow,
                              m_inputs.revealed ? QStringLiteral("Hide") : QStringLiteral("Show"), Tone::Muted, box);
        connect(m_toggle, &QToolButton::clicked, this, [this] { toggleReveal(); });
        header->addWidget(m_toggle);
    }
    QToolButton* share = iconButton(mediaglyph::kShare, QStringLiteral("Export a copy"), Tone::Muted, box);
    connect(share, &QToolButton::clicked, this, [this] { detach(this, exportCopy()); });
    header->addWidget(share);

    if (media.isAudio()) {
        if (m_inputs.revealed) {
            // The player exists only while the row is revealed; hiding audio rebuilds the row, and
            // the player goes with the old body.
            m_player = new AudioPlayerBar(m_attacher, media, box);
            m_player->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
            column->addWidget(m_player);
        } else {
            auto* hidden = new QFrame(box);
            hidden->setObjectName(QStringLiteral("audioHidden"));
            setRole(hidden, WidgetRole::Card);
            hidden->setFixedHeight(48);
            auto* line = new QHBoxLayout(hidden);
            line->addWidget(textLabel(QString::fromUtf8(kAudioHidden), type.bodySmall.withTone(Tone::Muted), hidden),
                            0, Qt::AlignCenter);
            column->addWidget(hidden);
        }
        return;
    }
    m_preview = new MediaPreview(media, m_bytes, mediaKindIcon(media), 44, [this] { detach(this, open()); }, box);
    // The preview gets its bytes even while hidden, which lets toggleReveal() switch it without a
    // new read or a rebuild.
    m_preview->setHiddenContent(!m_inputs.revealed);
    column->addWidget(m_preview, 0, Qt::AlignLeft);
}

void MediaDetailRow::toggleReveal() {
    m_inputs.revealed = !m_inputs.revealed;
    if (m_inputs.onRevealed) m_inputs.onRevealed(m_inputs.revealed);
    if (m_toggle) {
        m_toggle->setIcon(MaterialIcons::icon(m_inputs.revealed ? glyph::kHide : glyph::kShow, Tone::Muted));
        const QString tip = m_inputs.revealed ? QStringLiteral("Hide") : QStringLiteral("Show");
        m_toggle->setToolTip(tip);
        m_toggle->setAccessibleName(tip);
    }
    // A picture is not decoded again: its preview only swaps what it draws.
    if (m_preview) {
        m_preview->setHiddenContent(!m_inputs.revealed);
    } else {
        // Put off to the next turn because this runs inside a click on m_toggle, which the rebuild
        // drops along with the body.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    }
}

QCoro::Task<void> MediaDetailRow::exportCopy() {
    if (!m_attachment || !m_attacher) co_return;
    QPointer<MediaDetailRow> self(this);
    // This reference keeps the attacher alive until the export ends, even if the row is destroyed
    // first.
    std::shared_ptr<MediaAttacher> attacher = m_attacher;
    auto message = [self](const QString& text, int ms) {
        if (self) showSnack(self, text, ms);
    };
    std::optional<Bytes> bytes;
    // Copied, since the export takes its bytes over while the preview goes on using m_bytes. For
    // kinds that are not previewed, such as audio, the export is given none.
    if (m_bytes) bytes = *m_bytes;
    QCoro::Task<std::optional<std::string>> exporting =
        MediaExport::exportMedia(this, message, *attacher, *m_attachment, std::move(bytes));
    co_await std::move(exporting);
}

QCoro::Task<void> MediaDetailRow::open() {
    if (!m_attachment || !m_attacher) co_return;
    QPointer<MediaDetailRow> self(this);
    std::shared_ptr<MediaAttacher> attacher = m_attacher;
    // A copy to compare with after each wait: if a reload has put another attachment in the row
    // meanwhile, the answer was about the old one and nothing is removed.
    const MediaAttachment media = *m_attachment;
    QCoro::Task<std::optional<std::string>> shown = showMediaViewer(this, attacher, media, m_bytes);
    const std::optional<std::string> result = co_await std::move(shown);
    if (!self || result != std::string(MediaViewer::kDeleteResult) || m_attachment != media) co_return;
    // The viewer's Delete only asks for it: the one question is asked here.
    QCoro::Task<bool> asking = askRemoveAttachment(this, m_inputs.kind);
    const bool yes = co_await std::move(asking);
    if (!self || !yes || m_attachment != media) co_return;
    attacher->remove(media);
    m_attachment.reset();
    m_bytes.reset();
    // Makes the rebuild below say that there is no file, where a media id still set would have it
    // report one that is missing here.
    m_inputs.hasMediaId = false;
    rebuild();
    if (m_inputs.onRemoved) m_inputs.onRemoved();
}

}  // namespace ostrel
