#include "application/features/sharing/view/receive_review_sheet.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/folder_icons.h"
#include "application/shared/secret_ui.h"
#include "application/shared/toggle_switch.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

using namespace share_parts;

namespace {

constexpr int kIconCell = 36;

QString name(const std::string& text) { return QString::fromStdString(text); }

QWidget* divider() {
    auto* line = new QWidget;
    setRole(line, WidgetRole::Divider);
    line->setFixedHeight(1);
    return line;
}

}  // namespace

ReceiveReviewSheet::ReceiveReviewSheet(std::shared_ptr<SharingFlow> flow, QWidget* parent)
    : Sheet(parent), m_flow(std::move(flow)), m_icon(QString::fromLatin1(FolderIcons::kDefaultId)) {
    setObjectName(QStringLiteral("receiveReviewSheet"));
    setAccessibleName(kTitle);
    setClosesOnClickBeside(false);
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget;
    outer->addWidget(m_pages);

    // Reading or importing.
    auto* busy = new QWidget;
    busy->setMinimumHeight(kBusyHeight);
    auto* busyLayout = new QVBoxLayout(busy);
    busyLayout->setContentsMargins(24, 24, 24, 24);
    busyLayout->addStretch();
    busyLayout->addWidget(spinner(), 0, Qt::AlignCenter);
    m_busy = label(kReading, type.bodyLarge);
    m_busy->setObjectName(QStringLiteral("busy"));
    m_busy->setAlignment(Qt::AlignCenter);
    busyLayout->addWidget(m_busy);
    m_busyNote = label(kKeeping, type.bodySmall.withTone(Tone::Muted));
    m_busyNote->setAlignment(Qt::AlignCenter);
    m_busyNote->hide();
    busyLayout->addWidget(m_busyNote);
    busyLayout->addStretch();
    m_pages->addWidget(busy);

    // The review.
    auto* review = new QWidget;
    auto* column = new QVBoxLayout(review);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(icon(share_glyph::kDownload, Tone::Accent, 28));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(label(kTitle, type.titleLarge));
    m_count = label(QString(), type.bodySmall.withTone(Tone::Muted));
    m_count->setObjectName(QStringLiteral("count"));
    heading->addWidget(m_count);
    header->addLayout(heading, 1);
    column->addLayout(header);

    auto* choose = new QHBoxLayout;
    choose->addWidget(label(kChoose, type.titleSmall), 1);
    QPushButton* all = roleButton(kSelectAll, int(WidgetRole::TextButton), this);
    all->setIcon(MaterialIcons::icon(share_glyph::kSelectAll, Tone::AccentText));
    QPushButton* none = roleButton(kDeselectAll, int(WidgetRole::TextButton), this);
    none->setIcon(MaterialIcons::icon(share_glyph::kDeselect, Tone::AccentText));
    choose->addWidget(all);
    choose->addWidget(none);
    column->addLayout(choose);
    connect(all, &QPushButton::clicked, this, [this] {
        m_selection.selectAll();
        refreshChecks();
    });
    connect(none, &QPushButton::clicked, this, [this] {
        m_selection.clear();
        refreshChecks();
    });

    m_rows = new QTreeWidget;
    m_rows->setObjectName(QStringLiteral("incomingRows"));
    m_rows->setAccessibleName(kChoose);
    m_rows->setColumnCount(2);
    m_rows->header()->hide();
    m_rows->header()->setStretchLastSection(false);
    m_rows->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_rows->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_rows->setIndentation(kIndent);
    m_rows->setRootIsDecorated(false);
    m_rows->setItemsExpandable(false);
    m_rows->setTextElideMode(Qt::ElideRight);
    m_rows->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_rows, 1);
    connect(m_rows, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (m_filling) return;
        const auto found = m_nodes.find(item);
        if (found == m_nodes.end()) return;
        // The selection decides what a tick means (a folder picks all or drops all).
        m_selection.toggle(*found->second);
        refreshChecks();
    });
    column->addWidget(divider());

    m_loadingFolders = new QProgressBar;
    m_loadingFolders->setRange(0, 0);
    m_loadingFolders->setTextVisible(false);
    m_loadingFolders->setFixedHeight(3);
    column->addWidget(m_loadingFolders);
    m_destinationLabel = label(kAddTo, type.labelMedium);
    column->addWidget(m_destinationLabel);
    m_destination = new QComboBox;
    m_destination->setObjectName(QStringLiteral("destination"));
    m_destination->setAccessibleName(kAddTo);
    m_destination->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_destination->setMinimumContentsLength(16);
    m_destinationLabel->setBuddy(m_destination);
    column->addWidget(m_destination);
    connect(m_destination, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || !m_folders || index < 0 || index >= static_cast<int>(m_folders->size())) return;
        m_destinationId = (*m_folders)[static_cast<std::size_t>(index)].id;
        refreshCounts();
    });

    auto* switchRow = new QHBoxLayout;
    QLabel* switchLabel = label(kNewFolderSwitch, type.bodyMedium);
    switchRow->addWidget(switchLabel, 1);
    m_switch = new ToggleSwitch;
    m_switch->setAccessibleName(kNewFolderSwitch);
    switchLabel->setBuddy(m_switch);
    switchRow->addWidget(m_switch);
    column->addLayout(switchRow);
    m_newFolder = new QWidget;
    auto* newFolder = new QVBoxLayout(m_newFolder);
    newFolder->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("newFolderName"));
    m_name->setAccessibleName(kNewFolderName);
    m_name->setPlaceholderText(kNewFolderName);
    newFolder->addWidget(m_name);
    auto* strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("folderIcons"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setFixedHeight(kIconCell + 16);
    strip->viewport()->setAutoFillBackground(false);
    auto* icons = new QWidget;
    icons->setAutoFillBackground(false);
    auto* iconRow = new QHBoxLayout(icons);
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->setSpacing(4);
    m_icons = new QButtonGroup(this);
    m_icons->setExclusive(true);
    for (const std::string& id : FolderIcons::ids()) {
        auto* button = new QToolButton;
        const QString qid = QString::fromStdString(id);
        button->setObjectName(qid);
        button->setAccessibleName(qid);
        button->setToolTip(qid);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFixedSize(kIconCell, kIconCell);
        button->setIconSize(QSize(22, 22));
        m_icons->addButton(button);
        iconRow->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, qid] { chooseIcon(qid); });
    }
    iconRow->addStretch();
    strip->setWidget(icons);
    newFolder->addWidget(strip);
    m_newFolder->hide();
    column->addWidget(m_newFolder);
    chooseIcon(m_icon);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        m_newFolder->setVisible(on);
        m_destinationLabel->setText(on ? kGoesInside : kAddTo);
        m_destination->setAccessibleName(m_destinationLabel->text());
        if (on) m_name->setFocus();
        refreshCounts();
    });
    connect(m_name, &QLineEdit::textChanged, this, &ReceiveReviewSheet::refreshCounts);

    QLabel* note = label(kNote, type.labelSmall.withTone(Tone::Muted));
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    m_error = label(QString(), type.bodyMedium);
    m_error->setObjectName(QStringLiteral("error"));
    setRole(m_error, WidgetRole::Snack);
    m_error->setMargin(8);
    m_error->hide();
    column->addWidget(m_error);
    auto* footer = new QHBoxLayout;
    m_discard = roleButton(kDiscard, int(WidgetRole::OutlinedButton), this);
    m_add = roleButton(QString(), int(WidgetRole::FilledButton), this);
    footer->addWidget(m_discard, 1);
    footer->addWidget(m_add, 1);
    column->addLayout(footer);
    m_pages->addWidget(review);
    connect(m_add, &QPushButton::clicked, this, [this] { detach(this, add()); });
    connect(m_discard, &QPushButton::clicked, this, [this] { detach(this, discard()); });

    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(key, this);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        connect(enter, &QShortcut::activated, this, &ReceiveReviewSheet::pressAdd);
    }
    // Esc, or anything else that closes the sheet unanswered, discards what arrived.
    connect(this, &Sheet::closed, this, [this] {
        if (!m_finished) {
            m_finished = true;
            detach(m_flow.get(), m_flow->declineIncoming());
        }
    });
    connect(m_flow.get(), &SharingFlow::changed, this, &ReceiveReviewSheet::follow);
    follow();
}

ReceiveReviewSheet::~ReceiveReviewSheet() {
    if (!m_finished) {
        m_finished = true;
        std::shared_ptr<SharingFlow> flow = m_flow;
        detach(flow.get(), flow->declineIncoming());
    }
}

QSize ReceiveReviewSheet::sizeHint() const {
    const QWidget* host = SheetHost::of(this);
    const int height = host ? static_cast<int>(host->height() * kHeightShare) : 640;
    return QSize(Sheet::sizeHint().width(), height);
}

void ReceiveReviewSheet::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    if (m_shownOnce) return;
    m_shownOnce = true;
    QTimer::singleShot(0, this, [this] { detach(this, loadFolders()); });
}

QCoro::Task<void> ReceiveReviewSheet::loadFolders() {
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    QCoro::Task<std::vector<FolderNode>> listing = flow->folders();
    std::vector<FolderNode> folders = co_await std::move(listing);
    if (self && !self->isAnswered()) self->showFolders(std::move(folders));
}

void ReceiveReviewSheet::showFolders(std::vector<FolderNode> folders) {
    m_folders = std::move(folders);
    m_filling = true;
    m_destination->clear();
    for (const FolderNode& folder : *m_folders) {
        m_destination->addItem(QString(folder.depth * 3, QLatin1Char(' ')) + name(folder.title));
    }
    if (!m_destinationId && !m_folders->empty()) m_destinationId = m_folders->front().id;
    for (std::size_t i = 0; i < m_folders->size(); ++i) {
        if ((*m_folders)[i].id == m_destinationId) m_destination->setCurrentIndex(static_cast<int>(i));
    }
    m_filling = false;
    m_loadingFolders->hide();
    refreshCounts();
}

void ReceiveReviewSheet::follow() {
    if (m_importing) {
        // A failure may be put into the state and cleared again before the import returns.
        if (const auto& error = m_flow->state().error) m_lastError = name(*error);
        return;
    }
    if (!m_built && m_flow->state().incoming) build();
    m_pages->setCurrentIndex(m_built ? 1 : 0);
}

void ReceiveReviewSheet::build() {
    m_built = true;
    m_payload = m_flow->state().incoming;
    m_selection = ReviewSelection(m_payload.get());
    m_selection.selectDefault();
    m_filling = true;
    m_rows->clear();
    m_nodes.clear();
    m_paths.clear();
    for (const link::ShareNode& node : m_payload->nodes) addRows(nullptr, node, QString());
    m_rows->expandAll();
    m_filling = false;
    refreshChecks();
}

void ReceiveReviewSheet::addRows(QTreeWidgetItem* parent, const link::ShareNode& node, const QString& path) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_rows);
    item->setText(0, name(node.name));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    if (node.isFolder()) {
        item->setIcon(0, MaterialIcons::icon(share_glyph::kFolder, Tone::Accent));
        item->setText(1, ReviewSelection::counted(ReviewSelection::secretsBelow(node).size(), QStringLiteral("secret")));
    } else {
        item->setIcon(0, MaterialIcons::icon(share_glyph::kDocument, Tone::Muted));
        if (!node.fields.empty()) item->setText(1, ReviewSelection::counted(node.fields.size(), QStringLiteral("field")));
    }
    item->setForeground(1, colors().textMuted);
    const QString at = path.isEmpty() ? name(node.name) : path + QLatin1Char('/') + name(node.name);
    m_nodes[item] = &node;
    m_paths.emplace(at, item);
    for (const link::ShareNode& child : node.children) addRows(item, child, at);
}

void ReceiveReviewSheet::refreshChecks() {
    m_filling = true;
    for (const auto& [item, node] : m_nodes) item->setCheckState(0, m_selection.stateOf(*node));
    m_filling = false;
    refreshCounts();
}

void ReceiveReviewSheet::refreshCounts() {
    const std::size_t picked = m_selection.secretCount();
    m_count->setText(countLine());
    m_add->setText(QStringLiteral("Add ") + QString::number(picked) + QStringLiteral(" to vault"));
    const bool named = !m_switch->isChecked() || !m_name->text().trimmed().isEmpty();
    m_add->setEnabled(!m_importing && !m_selection.empty() && m_destinationId.has_value() && named);
    m_discard->setEnabled(!m_importing);
}

QString ReceiveReviewSheet::countLine() const {
    const std::size_t total = m_payload ? m_payload->secretCount() : 0;
    return QString::number(m_selection.secretCount()) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" selected");
}

void ReceiveReviewSheet::chooseIcon(const QString& id) {
    m_icon = id;
    for (QAbstractButton* button : m_icons->buttons()) {
        const bool chosen = button->accessibleName() == id;
        button->setChecked(chosen);
        button->setIcon(MaterialIcons::icon(FolderIcons::byId(button->accessibleName().toStdString()).codepoint,
                                            chosen ? Tone::Accent : Tone::Muted));
    }
}

QToolButton* ReceiveReviewSheet::iconChoice(const QString& id) const {
    for (QAbstractButton* button : m_icons->buttons()) {
        if (button->accessibleName() == id) return qobject_cast<QToolButton*>(button);
    }
    return nullptr;
}

QTreeWidgetItem* ReceiveReviewSheet::row(const QString& path) const {
    const auto found = m_paths.find(path);
    return found == m_paths.end() ? nullptr : found->second;
}

QString ReceiveReviewSheet::busyText() const { return m_pages->currentIndex() == 0 ? m_busy->text() : QString(); }

QString ReceiveReviewSheet::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

void ReceiveReviewSheet::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void ReceiveReviewSheet::pressAdd() {
    if (m_add->isEnabled() && m_pages->currentIndex() == 1) m_add->click();
}

QCoro::Task<void> ReceiveReviewSheet::add() {
    if (m_importing || !m_add->isEnabled() || !m_destinationId) co_return;
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    const link::SharedPayload payload = m_payload;
    const std::size_t picked = m_selection.secretCount();
    m_importing = true;
    m_lastError.clear();
    setError(QString());
    m_busy->setText(QStringLiteral("Importing ") + ReviewSelection::counted(picked, QStringLiteral("secret")) +
                    QStringLiteral("\u2026"));
    m_busyNote->show();
    m_pages->setCurrentIndex(0);
    std::optional<std::string> newFolder;
    if (m_switch->isChecked()) newFolder = m_name->text().toStdString();
    QCoro::Task<> importing =
        flow->acceptIncoming(*m_destinationId, m_selection.nodes(), m_icon.toStdString(), std::move(newFolder));
    co_await std::move(importing);
    if (!self || self->isAnswered()) co_return;
    const SharingState& state = flow->state();
    if (state.stage == SharingStage::done) {
        m_finished = true;
        // What was not added (already in the vault) is said as the sheet goes.
        if (state.error) showSnack(this, name(*state.error));
        answer(true);
        co_return;
    }
    // It did not work, or added nothing: say why rather than close as if it had.
    m_importing = false;
    QString reason = state.error ? name(*state.error) : m_lastError;
    if (reason.isEmpty()) reason = kNotAdded;
    m_busy->setText(kReading);
    m_busyNote->hide();
    if (state.incoming == payload && payload) {
        m_pages->setCurrentIndex(1);
        setError(reason);
        refreshCounts();
        co_return;
    }
    m_finished = true;
    showSnack(this, reason);
    answer(false);
}

QCoro::Task<void> ReceiveReviewSheet::discard() {
    if (m_finished) co_return;
    m_finished = true;
    QPointer<ReceiveReviewSheet> self(this);
    std::shared_ptr<SharingFlow> flow = m_flow;
    QCoro::Task<> declining = flow->declineIncoming();
    co_await std::move(declining);
    if (self && !self->isAnswered()) self->answer(false);
}

QCoro::Task<void> showReceiveReview(QWidget* anchor, std::shared_ptr<SharingFlow> flow) {
    QCoro::Task<std::optional<bool>> showing = showSheet<bool>(anchor, new ReceiveReviewSheet(std::move(flow)));
    co_await std::move(showing);
}

}  // namespace ostrel
