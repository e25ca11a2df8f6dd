#include "application/features/media/document_view.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSelection>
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
        // The pages are pictures to a screen reader: it hears which page shows and that
        // page's text instead.
        setAccessibleName(QStringLiteral("PDF document"));
        connect(pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PdfPages::describePage);
        describePage(pageNavigator()->currentPage());
    }

    ~PdfPages() override {
        // The document says it closes as it goes: the view must have let go of it first.
        setDocument(nullptr);
    }

private:
    void describePage(int page) {
        const int pages = m_document.pageCount();
        if (page < 0 || page >= pages) return setAccessibleDescription(QString());
        const QString text = m_document.getAllText(page).text().simplified();
        const QString where = QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages);
        setAccessibleDescription(text.isEmpty() ? where : where + QStringLiteral(": ") + text);
    }

    // Declared in the order they are needed: the document goes before its bytes.
    QBuffer m_buffer;
    QPdfDocument m_document;
};

}  // namespace

QWidget* DocumentView::pdfView(const MediaAttachment&, const Bytes& bytes) { return new PdfPages(bytes, this); }

}  // namespace ostrel
