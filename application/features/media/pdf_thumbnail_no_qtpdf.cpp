#include "application/features/media/pdf_thumbnail.h"

// Where the build has no Qt Pdf, no page is rendered: the thumbnail settles as failed and
// keeps showing the PDF icon.
namespace ostrel {

bool PdfThumbnail::rendersPages() { return false; }

QImage PdfThumbnail::renderFirstPage(const Bytes&, int) { return {}; }

}  // namespace ostrel
