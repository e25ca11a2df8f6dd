#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "crypto/primitives/bytes.h"

namespace ostrel {

// The first page of a PDF as a picture `size` logical pixels wide, rendered once at twice
// that width on a worker (the event loop never waits on the renderer). Until it is ready,
// and for a PDF that cannot be opened, a PDF icon stands in its place.
// The page comes from Qt Pdf (pdf_thumbnail_qtpdf.cpp); a build without it renders nothing,
// and the icon stays (pdf_thumbnail_no_qtpdf.cpp).
class PdfThumbnail : public QWidget {
    Q_OBJECT

public:
    PdfThumbnail(Bytes pdf, int size, QWidget* parent = nullptr);
    // The bytes are shared with the caller (a large PDF is not copied on the event loop).
    PdfThumbnail(std::shared_ptr<const Bytes> pdf, int size, QWidget* parent = nullptr);

    // Renders again for another document (the picture and the failure are cleared first).
    void setPdf(Bytes pdf);

    const QImage& picture() const { return m_picture; }
    bool failed() const { return m_failed; }
    int displayWidth() const { return m_size; }
    QSize sizeHint() const override;

    // Page 1 at `width` pixels, its height by the page's proportions, over white; a null
    // image when the document cannot be opened or rendered. Safe on any thread.
    static QImage renderFirstPage(const Bytes& pdf, int width);
    // Whether this build renders PDF pages at all (it was built with Qt Pdf).
    static bool rendersPages();

signals:
    // The picture is ready, or rendering failed.
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    std::shared_ptr<const Bytes> m_pdf;
    int m_size;
    QImage m_picture;
    bool m_failed = false;
    int m_generation = 0;
};

}  // namespace ostrel
