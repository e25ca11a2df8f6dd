#include "application/features/search/view/search_sheet.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "application/core/async/detach.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/search/view/search_hit_delegate.h"
#include "application/features/search/view/search_hit_model.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/flow_layout.h"
#include "application/shared/haptics.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

namespace {

// The hits list is as tall as the sheet lets it be: the sheet takes most of the window.
// It lies wholly on the sheet's opaque panel and paints that panel's colour itself, so a
// new set of hits repaints the list alone: left see-through, each one repainted the window
// behind the sheet as well (backdrop, tree rows, scrim and panel).
class HitList : public QListView {
public:
    explicit HitList(QWidget* parent) : QListView(parent) { viewport()->setAttribute(Qt::WA_OpaquePaintEvent); }
    QSize sizeHint() const override { return {480, 560}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter(viewport()).fillRect(event->rect(), colors().surface);
        QListView::paintEvent(event);
    }
};

// The sheet's panel inside its margins, painted in the panel's colour and opaque: what
// changes in it as the user types (the field, the clear button, the page shown) is painted
// there alone. Left see-through, each change also painted everything behind the sheet in
// that place: the window's backdrop, the tree's rows, the scrim and the panel, several
// times the cost of the change itself.
// More rows than the tallest sheet shows.
constexpr int kHitsPlacedAtOnce = 100;

class PanelBody : public QWidget {
public:
    explicit PanelBody(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override { QPainter(this).fillRect(event->rect(), colors().surface); }
};

}  // namespace

SearchSheet::SearchSheet(QPointer<VaultTree> tree, QWidget* parent) : Sheet(parent), m_tree(std::move(tree)) {
    setObjectName(QStringLiteral("searchSheet"));
    setMinimumHeight(420);
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    m_body = new PanelBody(this);
    outer->addWidget(m_body);
    setOpaquePart(m_body);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new QLineEdit(m_body);
    m_field->setPlaceholderText(kHint);
    m_field->setAccessibleName(kHint);
    m_field->addAction(MaterialIcons::icon(glyph::kSearch, Tone::Muted), QLineEdit::LeadingPosition);
    m_clear = iconButton(glyph::kClose, QStringLiteral("Clear"), Tone::Muted, m_body);
    auto* top = new QHBoxLayout();
    top->addWidget(m_field, 1);
    top->addWidget(m_clear);
    layout->addLayout(top);

    m_pages = new QStackedWidget(m_body);
    // While the field is empty: the chips.
    auto* start = new QWidget(m_pages);
    auto* startColumn = new QVBoxLayout(start);
    startColumn->setContentsMargins(0, 8, 0, 0);
    startColumn->addWidget(textLabel(kTry, type.bodySmall.withTone(Tone::Muted), start));
    auto* chips = new QWidget(start);
    auto* flow = new FlowLayout(chips, 8, 8);
    for (const CommonSearchType& common : kCommonSearchTypes) {
        QPushButton* chip = roleButton(QString::fromUtf8(common.label), int(WidgetRole::OutlinedButton), chips);
        connect(chip, &QPushButton::clicked, this,
                [this, label = QString::fromUtf8(common.label)] { m_field->setText(label); });
        flow->addWidget(chip);
    }
    startColumn->addWidget(chips);
    startColumn->addStretch();
    m_pages->addWidget(start);
    // Text without hits.
    m_noMatch = textLabel(QString(), type.bodyMedium.withTone(Tone::Muted), m_pages);
    m_noMatch->setObjectName(QStringLiteral("noMatch"));
    m_noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_noMatch->setContentsMargins(0, 24, 0, 0);
    m_pages->addWidget(m_noMatch);
    // The hits.
    m_model = new SearchHitModel(m_tree, this);
    m_list = new HitList(m_pages);
    m_list->setObjectName(QStringLiteral("hits"));
    m_list->setAccessibleName(kResults);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SearchHitDelegate(m_list));
    m_list->setUniformItemSizes(true);
    // A one-letter query shows ten thousand hits: the rows a screen holds are placed at once
    // and the rest over the next turns of the loop, so the keystroke does not wait for every
    // row to be placed (with one height for all, that is all placing a row costs).
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(kHitsPlacedAtOnce);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_pages->addWidget(m_list);
    layout->addWidget(m_pages, 1);
    // A click or Enter on a hit opens it.
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) { open(index.row()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { open(index.row()); });
    // Down from the field goes to the hits.
    m_field->installEventFilter(this);

    if (m_tree) {
        m_search = new VaultSearch(*m_tree, this);
        connect(m_search, &VaultSearch::changed, this, [this] { showHits(); });
    }
    connect(m_field, &QLineEdit::textChanged, this, [this] { runQuery(); });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_field->clear(); });
    showPage();
    m_field->setFocus();
    QTimer::singleShot(0, this, [this] { detach(this, openEverything()); });
}

QCoro::Task<void> SearchSheet::openEverything() {
    if (!m_tree) co_return;
    // Items still sealed when the user began typing are found once everything is open.
    QCoro::Task<void> opening = m_tree->openAll();
    co_await whileAlive(this, std::move(opening));
    // The index is made on a worker now, while the user is still reading the sheet: the
    // first keystroke then only scans.
    if (m_search) {
        QCoro::Task<void> preparing = m_search->prepare();
        co_await whileAlive(this, std::move(preparing));
    }
    if (!m_field->text().trimmed().isEmpty()) runQuery();
}

void SearchSheet::runQuery() {
    // The hits change once, when the query answers; until then the page follows the text.
    if (m_search) detach(this, m_search->query(m_field->text()));
    showPage();
}

void SearchSheet::showHits() {
    m_model->setHits(m_search ? m_search->hits() : SearchHits{});
    showPage();
}

void SearchSheet::showPage() {
    const QString text = m_field->text();
    m_clear->setVisible(!text.isEmpty());
    if (text.isEmpty()) {
        m_pages->setCurrentIndex(0);
    } else if (m_model->rowCount() == 0) {
        m_noMatch->setText(QStringLiteral("Nothing matches \"") + text + QStringLiteral("\""));
        m_pages->setCurrentWidget(m_noMatch);
    } else {
        m_pages->setCurrentWidget(m_list);
    }
}

void SearchSheet::open(int row) {
    // A click may also activate: the first one answers.
    if (isAnswered() || row < 0 || row >= m_model->rowCount()) return;
    const std::string id = m_model->hit(row).nodeId;
    Haptics::tap();
    if (m_tree) m_tree->reveal(id);
    answer(QString::fromStdString(id));
}

int SearchSheet::heightForWidth(int width) const {
    // The chips wrap to the width and their page answers for a height; the list does not,
    // and a hidden page's wanted size never reaches the sheet's own, so the chips alone
    // would set the height and the hits, once shown, a second placing. The field's row
    // above the list's own height, whichever page shows.
    const QMargins margins = layout()->contentsMargins();
    const int hits = margins.top() + m_field->sizeHint().height() + m_body->layout()->spacing() +
                     m_list->sizeHint().height() + margins.bottom();
    return std::max(Sheet::heightForWidth(width), hits);
}

bool SearchSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && m_pages->currentWidget() == m_list) {
        m_list->setFocus();
        if (!m_list->currentIndex().isValid()) m_list->setCurrentIndex(m_model->index(0));
        return true;
    }
    return Sheet::eventFilter(watched, event);
}

QCoro::Task<void> showSearchSheet(QWidget* anchor, QPointer<VaultTree> tree) {
    QCoro::Task<std::optional<QString>> shown = showSheet<QString>(anchor, new SearchSheet(std::move(tree)));
    co_await std::move(shown);
}

}  // namespace ostrel
