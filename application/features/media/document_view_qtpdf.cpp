#include "application/features/media/document_view.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>

#include <memory>

// A PDF's pages through Qt Pdf, where the build found it.
namespace ostrel {

namespace {

// The pages of one document held in memory; the view owns the document and its bytes.
class PdfPages final : public QPdfView {
public:
    PdfPages(const Bytes& bytes, QWidget* parent) : QPdfView(parent) {
        setObjectName(QStringLiteral("pdfPages"));
        setPageMode(QPdfView::PageMode::MultiPage);
        setZoomMode(QPdfView::ZoomMode::FitToWidth);
        m_buffer.setData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        m_buffer.open(QIODevice::ReadOnly);
        m_document.load(&m_buffer);
        setDocument(&m_document);
    }

    ~PdfPages() override {
        // The document says it closes as it goes: the view must have let go of it first.
        setDocument(nullptr);
    }

private:
    // Declared in the order they are needed: the document goes before its bytes.
    QBuffer m_buffer;
    QPdfDocument m_document;
};

}  // namespace

QWidget* DocumentView::pdfView(const MediaAttachment&, const Bytes& bytes) { return new PdfPages(bytes, this); }

}  // namespace ostrel
