/*
 * Shows one attachment as a single child widget that fills the view. The constructor derives a
 * route from the attachment's metadata, keeps it for route(), and builds the matching body: PDF
 * pages, decoded text or an information card. The view is built once and has no way to switch to
 * another attachment.
 */
#include "application/features/media/document_view.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "application/features/media/media_glyphs.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

DocumentView::DocumentView(const MediaAttachment& media, const Bytes& bytes, QWidget* parent)
    : QWidget(parent), m_route(documentRouteFor(media)) {
    setObjectName(QStringLiteral("documentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each route adds exactly one widget to the layout. A new DocumentRoute value needs its own
    // case here, or the view stays blank.
    switch (m_route) {
        case DocumentRoute::pdf: layout->addWidget(pdfView(media, bytes)); break;
        case DocumentRoute::text: layout->addWidget(textView(bytes)); break;
        case DocumentRoute::unsupported: layout->addWidget(unsupportedView(media)); break;
    }
}

DocumentView::~DocumentView() = default;

QWidget* DocumentView::textView(const Bytes& bytes) {
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("documentText"));
    text->setReadOnly(true);
    // Set after setReadOnly, which chooses interaction flags of its own and would overwrite these.
    // Keyboard selection is added so the text can be selected without a mouse.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(OstrelTypography::mono(Tone::Text, 14).font());
    text->setPlainText(decodeTextLeniently(bytes));
    // The format is merged into the blocks that exist at this moment, so it has to follow
    // setPlainText. This cursor is separate from the editor's own, so selecting the whole document
    // does not show as a selection on screen.
    QTextCursor all(text->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    // With ProportionalHeight the 140 is a percentage of single line spacing, not a pixel height.
    spacing.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(spacing);
    text->document()->setDocumentMargin(16);
    return text;
}

QWidget* DocumentView::unsupportedView(const MediaAttachment& media) { return attachmentCard(media, kNoPreview); }

QWidget* DocumentView::attachmentCard(const MediaAttachment& media, const char* note) {
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* card = new QWidget(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    // This stretch and the equal one at the end share the spare height, which keeps the card's
    // content vertically centred.
    column->addStretch(1);
    QLabel* icon = glyphLabel(mediaglyph::kDocument, QStringLiteral("File"), type.bodySmall.withTone(Tone::Muted), 56,
                              card);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    // An attachment without a file name still gets a title.
    const QString name = media.fileName.empty() ? QStringLiteral("File") : QString::fromStdString(media.fileName);
    auto* title = new QLabel(name, card);
    title->setObjectName(QStringLiteral("documentName"));
    OstrelTypography::apply(title, type.titleMedium);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // The size comes from the attachment's metadata, so the card needs none of the file's bytes.
    auto* kind = new QLabel(QString::fromStdString(media.mime + " · " + mediaSizeText(media.byteLength)), card);
    kind->setObjectName(QStringLiteral("documentKind"));
    OstrelTypography::apply(kind, type.bodySmall.withTone(Tone::Muted));
    kind->setAlignment(Qt::AlignCenter);
    column->addWidget(kind);
    auto* noteLabel = new QLabel(QString::fromUtf8(note), card);
    noteLabel->setObjectName(QStringLiteral("documentNote"));
    OstrelTypography::apply(noteLabel, type.bodySmall.withTone(Tone::Muted));
    noteLabel->setAlignment(Qt::AlignCenter);
    // The notes are full sentences; without wrapping, the label would ask for the width of the
    // whole text on one line.
    noteLabel->setWordWrap(true);
    column->addWidget(noteLabel);
    column->addStretch(1);
    return card;
}

}  // namespace ostrel
