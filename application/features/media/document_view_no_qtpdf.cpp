#include "application/features/media/document_view.h"

// Where the build has no Qt Pdf, a PDF is an attachment like any other whose content is
// not shown: its name, type and size, and why its pages are missing.
namespace ostrel {

QWidget* DocumentView::pdfView(const MediaAttachment& media, const Bytes&) {
    return attachmentCard(media, kNoPdfPages);
}

}  // namespace ostrel
