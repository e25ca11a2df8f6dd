#pragma once

#include <QWidget>

#include "application/data/media/media_attachment.h"
#include "application/features/media/media_texts.h"
#include "crypto/primitives/bytes.h"

class QPdfDocument;
class QPdfView;

namespace ostrel {

// The viewer's body for an attachment that is not a picture, a video or audio: a PDF's
// pages one under the other, a text or JSON file as selectable monospaced text, or for any
// other file a card saying it has no preview. Works on the bytes the caller holds; nothing
// is written to disk.
class DocumentView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kNoPreview =
        "This file type has no in-app preview. It stays encrypted here and can be shared out from the item when "
        "you need it.";

    DocumentView(const MediaAttachment& media, const Bytes& bytes, QWidget* parent = nullptr);
    ~DocumentView() override;

    DocumentRoute route() const { return m_route; }

private:
    QWidget* pdfView(const Bytes& bytes);
    QWidget* textView(const Bytes& bytes);
    QWidget* unsupportedView(const MediaAttachment& media);

    DocumentRoute m_route;
    QPdfView* m_pdfView = nullptr;
    QPdfDocument* m_pdf = nullptr;
};

}  // namespace ostrel
