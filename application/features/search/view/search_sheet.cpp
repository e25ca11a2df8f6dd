#include "application/features/search/view/search_sheet.h"

#include "application/features/search/controller/search_hit_glyph.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/search/controller/vault_search.h"
#include "application/features/secret/view/secret_ui.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/flow_layout.h"
#include "application/shared/haptics.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

namespace ostrel {

SearchSheet::SearchSheet(QPointer<VaultTree> tree, QWidget* parent) : Sheet(parent), m_tree(std::move(tree)) {
    setObjectName(QStringLiteral("searchSheet"));
    setMinimumHeight(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(kHint);
    m_field->setAccessibleName(kHint);
    m_field->addAction(MaterialIcons::icon(glyph::kSearch, Tone::Muted), QLineEdit::LeadingPosition);
    m_clear = iconButton(glyph::kClose, QStringLiteral("Clear"), Tone::Muted, this);
    auto* top = new QHBoxLayout();
    top->addWidget(m_field, 1);
    top->addWidget(m_clear);
    layout->addLayout(top);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 8, 0, 0);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    if (m_tree) {
        m_search = new VaultSearch(*m_tree, this);
        connect(m_search, &VaultSearch::changed, this, [this] { rebuild(); });
    }
    connect(m_field, &QLineEdit::textChanged, this, [this] { runQuery(); });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_field->clear(); });
    rebuild();
    m_field->setFocus();
    QTimer::singleShot(0, this, [this] { detach(this, openEverything()); });
}

QCoro::Task<void> SearchSheet::openEverything() {
    if (!m_tree) co_return;
    // Items still sealed when the user began typing are found once everything is open.
    QCoro::Task<void> opening = m_tree->openAll();
    co_await whileAlive(this, std::move(opening));
    if (!m_field->text().trimmed().isEmpty()) runQuery();
}

void SearchSheet::runQuery() {
    if (m_search) detach(this, m_search->query(m_field->text()));
    rebuild();
}

void SearchSheet::rebuild() {
    clearLayout(m_body);
    QWidget* parent = m_body->parentWidget();
    const OstrelTypography& type = OstrelTheme::current().text;
    const QString text = m_field->text();
    m_clear->setVisible(!text.isEmpty());
    if (text.isEmpty()) {
        m_body->addWidget(textLabel(kTry, type.bodySmall.withTone(Tone::Muted), parent));
        auto* chips = new QWidget(parent);
        auto* flow = new FlowLayout(chips, 8, 8);
        for (const CommonSearchType& common : kCommonSearchTypes) {
            QPushButton* chip = roleButton(QString::fromUtf8(common.label), int(WidgetRole::OutlinedButton), chips);
            connect(chip, &QPushButton::clicked, this, [this, label = QString::fromUtf8(common.label)] {
                m_field->setText(label);
            });
            flow->addWidget(chip);
        }
        m_body->addWidget(chips);
    } else if (!m_search || m_search->hits().empty()) {
        QLabel* none = textLabel(QStringLiteral("Nothing matches \"") + text + QStringLiteral("\""),
                                   type.bodyMedium.withTone(Tone::Muted), parent);
        none->setObjectName(QStringLiteral("noMatch"));
        none->setAlignment(Qt::AlignCenter);
        m_body->addWidget(none);
    } else {
        for (const SearchHit& hit : m_search->hits()) {
            QString subtitle = QString::fromStdString(hit.path);
            if (hit.fieldLabel) subtitle += QStringLiteral(" \u00b7 matched ") + QString::fromStdString(*hit.fieldLabel);
            auto* row = new ListRow(m_tree ? searchHitGlyph(hit, *m_tree) : glyph::kDocument, QString::fromStdString(hit.title), subtitle, parent);
            row->setObjectName(QStringLiteral("hit"));
            connect(row, &ListRow::clicked, this, [this, id = hit.nodeId] {
                Haptics::tap();
                if (m_tree) m_tree->reveal(id);
                answer(QString::fromStdString(id));
            });
            m_body->addWidget(row);
        }
    }
    m_body->addStretch();
}

QCoro::Task<void> showSearchSheet(QWidget* anchor, QPointer<VaultTree> tree) {
    QCoro::Task<std::optional<QString>> shown = showSheet<QString>(anchor, new SearchSheet(std::move(tree)));
    co_await std::move(shown);
}

}  // namespace ostrel
