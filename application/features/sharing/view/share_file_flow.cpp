#include "application/features/sharing/view/share_file_flow.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroSignal>
#include <qcoro/qcorofuture.h>

#include <chrono>
#include <utility>

#include "application/core/async/worker_pool.h"
#include "application/features/sharing/view/sharing_flow.h"
#include "application/shared/obscured_field.h"
#include "application/shared/secret_ui.h"
#include "application/shared/typed_text.h"
#include "application/theme/ostrel_theme.h"
#include "link/share/share_file.h"

namespace ostrel {

namespace {

QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("error"));
    label->setWordWrap(true);
    OstrelTypography::apply(label, OstrelTheme::current().text.bodySmall.withTone(Tone::Danger));
    label->hide();
    return label;
}

void showError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Cancel and the action at the end of the sheet's column.
QPushButton* actionRow(Sheet* sheet, QVBoxLayout* layout, const QString& cancelText, const QString& actionText) {
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(cancelText, sheet);
    setRole(cancel, WidgetRole::TextButton);
    actions->addWidget(cancel);
    auto* action = new QPushButton(actionText, sheet);
    setRole(action, WidgetRole::FilledButton);
    actions->addWidget(action);
    layout->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &Sheet::dismiss);
    return action;
}

// The typed password leaves the field with the sheet: nothing of it stays in a widget.
void release(ObscuredField* field) {
    if (field) wipeTypedField(*field->lineEdit());
}

// Opens a non-native file dialog over `anchor`'s window and completes with the chosen
// path, or nothing when it was cancelled or `anchor` went away.
QCoro::Task<std::optional<QString>> choose(QPointer<QFileDialog> dialog) {
    dialog->open();
    QCoro::Task<std::optional<int>> answering = qCoro(dialog.data(), &QDialog::finished, std::chrono::milliseconds(-1));
    const std::optional<int> result = co_await std::move(answering);
    const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
    if (dialog) dialog->deleteLater();
    if (result.value_or(QDialog::Rejected) != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.front();
}

bool writeFile(const QString& path, const Bytes& bytes) {
    QFile file(path);
    // Owner-only, as every file the program writes, also when it replaces an older one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    return file.write(reinterpret_cast<const char*>(bytes.data()), size) == size && file.flush();
}

}  // namespace

ShareFileOperations ShareFileOperations::of(std::shared_ptr<SharingFlow> flow) {
    ShareFileOperations ops;
    ops.seal = [flow](std::vector<std::string> nodeIds, crypto::PasswordSecret password) {
        return flow->sealShareFile(std::move(nodeIds), std::move(password));
    };
    ops.open = [flow](std::shared_ptr<Bytes> file, crypto::PasswordSecret password) {
        return flow->openShareFile(std::move(file), std::move(password));
    };
    return ops;
}

QString ShareFileNames::withSuffix(const QString& path) {
    const QString dotted = QLatin1Char('.') + kSuffix;
    if (path.toLower().endsWith(dotted)) return path;
    return path + dotted;
}

// --- SetSharePasswordSheet ---

SetSharePasswordSheet::SetSharePasswordSheet(QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("setSharePasswordSheet"));
    setAccessibleName(kTitle);
    setClosesOnClickBeside(false);
    QVBoxLayout* layout = titledColumn(kTitle);
    QLabel* text = textLabel(kText, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_field = new ObscuredField(QString(), kPassword, true, this);
    m_field->lineEdit()->setAccessibleName(kPassword);
    m_field->lineEdit()->setText(roomForTypedText());
    layout->addWidget(m_field);
    m_confirmation = new ObscuredField(QString(), kConfirm, false, this);
    m_confirmation->lineEdit()->setAccessibleName(kConfirm);
    m_confirmation->lineEdit()->setText(roomForTypedText());
    layout->addWidget(m_confirmation);
    m_error = errorLabel(this);
    layout->addWidget(m_error);
    QPushButton* action = actionRow(this, layout, kCancel, kExport);
    connect(action, &QPushButton::clicked, this, &SetSharePasswordSheet::submit);
    connect(m_confirmation, &ObscuredField::submitted, this, &SetSharePasswordSheet::submit);
    // On the next turn: while Enter's signal is still being delivered its argument shares
    // the text, which only its last holder can zero.
    connect(this, &Sheet::closed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            release(m_field);
            release(m_confirmation);
        });
    });
}

SetSharePasswordSheet::~SetSharePasswordSheet() {
    release(m_field);
    release(m_confirmation);
}

QString SetSharePasswordSheet::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

void SetSharePasswordSheet::submit() {
    // Compared where they lie: a copy of either text would be one more to zero.
    const QLineEdit& password = *m_field->lineEdit();
    if (password.text().isEmpty()) {
        showError(m_error, kEmpty);
        return;
    }
    if (m_confirmation->lineEdit()->text() != password.text()) {
        showError(m_error, kMismatch);
        return;
    }
    // The self-wiping secret, made while the field still holds the text (it is zeroed as
    // the sheet closes): a Qt string handed on would be shared and freed unzeroed.
    answer(std::make_shared<crypto::PasswordSecret>(typedSecretOf(password.text())));
}

// --- EnterSharePasswordSheet ---

EnterSharePasswordSheet::EnterSharePasswordSheet(const QString& error, QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("enterSharePasswordSheet"));
    setAccessibleName(kTitle);
    setClosesOnClickBeside(false);
    QVBoxLayout* layout = titledColumn(kTitle);
    m_field = new ObscuredField(QString(), kPassword, true, this);
    m_field->lineEdit()->setAccessibleName(kPassword);
    m_field->lineEdit()->setText(roomForTypedText());
    layout->addWidget(m_field);
    m_error = errorLabel(this);
    showError(m_error, error);
    layout->addWidget(m_error);
    QPushButton* action = actionRow(this, layout, kCancel, kOpen);
    // The answer is the self-wiping secret, taken while the field is the text's only
    // holder, which is zeroed at once: a Qt string handed on would be shared, and freed
    // unzeroed by whichever holder let go last.
    const auto open = [this] {
        answer(std::make_shared<crypto::PasswordSecret>(typedSecretOf(m_field->lineEdit()->text())));
    };
    connect(action, &QPushButton::clicked, this, open);
    connect(m_field, &ObscuredField::submitted, this, open);
    // On the next turn: while Enter's signal is still being delivered its argument shares
    // the text, which only its last holder can zero.
    connect(this, &Sheet::closed, this, [this] {
        QTimer::singleShot(0, m_field, [field = m_field] { release(field); });
    });
}

EnterSharePasswordSheet::~EnterSharePasswordSheet() { release(m_field); }

QString EnterSharePasswordSheet::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

// --- ShareFileSaveDialog ---

ShareFileSaveDialog::ShareFileSaveDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(kObjectName);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontUseNativeDialog);
    // This dialog asks itself, about the name with its suffix.
    setOption(QFileDialog::DontConfirmOverwrite);
    selectFile(ShareFileNames::kSuggested);
}

QMessageBox* ShareFileSaveDialog::replaceQuestion() const { return m_question.data(); }

void ShareFileSaveDialog::accept() {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || m_question) return;
    const QString typed = chosen.front();
    const QFileInfo info(typed);
    if (info.isDir()) {
        QFileDialog::accept();  // opens the folder
        return;
    }
    const QString final = ShareFileNames::withSuffix(typed);
    if (final != typed) selectFile(final);
    if (!QFileInfo::exists(final) || m_confirmed == final) {
        QFileDialog::accept();
        return;
    }
    m_question = new QMessageBox(QMessageBox::Warning, kReplaceTitle,
                                 QFileInfo(final).fileName() + kReplaceText, QMessageBox::Yes | QMessageBox::No, this);
    m_question->setDefaultButton(QMessageBox::No);
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_question, &QMessageBox::finished, this, [this, final](int result) {
        if (result != QMessageBox::Yes) return;
        m_confirmed = final;
        selectFile(final);
        QFileDialog::accept();
    });
    m_question->open();
}

// --- the flows ---

QCoro::Task<void> extractAsFile(QWidget* anchor, std::vector<std::string> nodeIds, ShareFileOperations operations) {
    QPointer<QWidget> view(anchor);
    if (!view || !operations.seal) co_return;
    QCoro::Task<std::optional<std::shared_ptr<crypto::PasswordSecret>>> asking =
        showSheet<std::shared_ptr<crypto::PasswordSecret>>(view, new SetSharePasswordSheet);
    std::optional<std::shared_ptr<crypto::PasswordSecret>> typed = co_await std::move(asking);
    if (!typed || !*typed || !view) co_return;
    crypto::PasswordSecret password = std::move(**typed);
    typed.reset();
    QCoro::Task<std::optional<Bytes>> sealing = operations.seal(std::move(nodeIds), std::move(password));
    std::optional<Bytes> sealed = co_await std::move(sealing);
    if (!view) co_return;
    if (!sealed) {
        showSnack(view, ShareFileTexts::kUnreadable, ShareFileTexts::kShortMs);
        co_return;
    }

    QPointer<QFileDialog> dialog = new ShareFileSaveDialog(view->window());
    QCoro::Task<std::optional<QString>> choosing = choose(dialog);
    const std::optional<QString> path = co_await std::move(choosing);
    if (!path) co_return;
    // The dialog gave the final name; applying the rule again changes nothing and keeps a
    // name typed past it (into the line edit after accept) from losing its suffix.
    const QString target = ShareFileNames::withSuffix(*path);
    if (!writeFile(target, *sealed)) co_return;
    if (view) showSnack(view, ShareFileTexts::kSavedTo + target, ShareFileTexts::kLongMs);
}

QCoro::Task<ShareFileRead> readShareFile(QString path) {
    // Read straight into the one buffer the file is opened in (no QByteArray in between),
    // on a worker: a file of hundreds of megabytes takes a while to come off the disk.
    QFuture<ShareFileRead> reading = runOnVaultPool([path = std::move(path)] {
        ShareFileRead read;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            read.error = ShareFileTexts::kNotOurs;
            return read;
        }
        const qint64 size = file.size();
        if (size < 0 || static_cast<std::size_t>(size) > ShareFileTexts::kMaxFileBytes) {
            read.error = ShareFileTexts::kTooLarge;
            return read;
        }
        std::shared_ptr<Bytes> bytes = link::ShareFile::holdFile(Bytes(static_cast<std::size_t>(size)));
        qint64 at = 0;
        while (at < size) {
            const qint64 got = file.read(reinterpret_cast<char*>(bytes->data()) + at, size - at);
            if (got <= 0) break;
            at += got;
        }
        // A file that changed size while it was read is read as far as it went.
        bytes->resize(static_cast<std::size_t>(at));
        if (!link::ShareFile::looksLikeShareFile(*bytes)) {
            read.error = ShareFileTexts::kNotOurs;
            return read;
        }
        read.bytes = std::move(bytes);
        return read;
    });
    co_return co_await reading;
}

QCoro::Task<void> importShareFile(QWidget* anchor, ShareFileOperations operations) {
    QPointer<QWidget> view(anchor);
    if (!view || !operations.open) co_return;
    QPointer<QFileDialog> dialog = new QFileDialog(view->window());
    dialog->setObjectName(ShareFileTexts::kOpenDialogName);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    QCoro::Task<std::optional<QString>> choosing = choose(dialog);
    const std::optional<QString> path = co_await std::move(choosing);
    if (!path || !view) co_return;

    QCoro::Task<ShareFileRead> reading = readShareFile(*path);
    const ShareFileRead read = co_await std::move(reading);
    if (!view) co_return;
    if (!read.bytes) {
        showSnack(view, read.error, ShareFileTexts::kShortMs);
        co_return;
    }

    QString error;
    while (view) {
        QCoro::Task<std::optional<std::shared_ptr<crypto::PasswordSecret>>> asking =
            showSheet<std::shared_ptr<crypto::PasswordSecret>>(view, new EnterSharePasswordSheet(error));
        std::optional<std::shared_ptr<crypto::PasswordSecret>> typed = co_await std::move(asking);
        if (!typed || !*typed || !view) co_return;
        crypto::PasswordSecret password = std::move(**typed);
        typed.reset();
        QCoro::Task<bool> opening = operations.open(read.bytes, std::move(password));
        const bool opened = co_await std::move(opening);
        if (opened) co_return;
        error = ShareFileTexts::kWrongPassword;
    }
}

}  // namespace ostrel
