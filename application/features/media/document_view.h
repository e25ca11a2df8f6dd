#pragma once

#include <QWidget>

#include "application/data/media/media_attachment.h"
#include "application/features/media/media_texts.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

// The viewer's body for an attachment that is not a picture, a video or audio: a PDF's
// pages one under the other, a text or JSON file as selectable monospaced text, or for any
// other file a card saying it has no preview. Works on the bytes the caller holds; nothing
// is written to disk.
// The PDF pages come from Qt Pdf (document_view_qtpdf.cpp). A build without it shows a PDF
// as a card like any other file's, saying that its pages cannot be shown here
// (document_view_no_qtpdf.cpp).
class DocumentView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kNoPreview =
        "This file type has no in-app preview. It stays encrypted here and can be shared out from the item when "
        "you need it.";
    static constexpr const char* kNoPdfPages =
        "This version of Ostrel can't show PDF pages. The file stays encrypted here and can be shared out from the "
        "item when you need it.";

    DocumentView(const MediaAttachment& media, const Bytes& bytes, QWidget* parent = nullptr);
    ~DocumentView() override;

    DocumentRoute route() const { return m_route; }

private:
    // Built from the file Qt Pdf's presence chooses.
    QWidget* pdfView(const MediaAttachment& media, const Bytes& bytes);
    QWidget* textView(const Bytes& bytes);
    QWidget* unsupportedView(const MediaAttachment& media);
    // The file's name, type and size over `note`: for a file whose content is not shown.
    QWidget* attachmentCard(const MediaAttachment& media, const char* note);

    DocumentRoute m_route;
};

}  // namespace ostrel
