#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"
#include "crypto/primitives/bytes.h"
#include "crypto/vault/unlock_secret.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace ostrel {

class ObscuredField;
class SharingFlow;

// The names a share file is saved under.
struct ShareFileNames {
    static inline const QString kSuffix = QStringLiteral("ostrel");
    static inline const QString kSuggested = QStringLiteral("Ostrel secrets.ostrel");

    // The path as written: unchanged when it already ends in ".ostrel" in any case,
    // otherwise with ".ostrel" after whatever it ends in.
    static QString withSuffix(const QString& path);
};

// "Set a password" for a new share file: the password twice, answered exactly as typed
// (never trimmed) as a std::shared_ptr<crypto::PasswordSecret>; "Cancel", Esc or a click
// beside it answers nothing. The fields are zeroed as the sheet closes.
class SetSharePasswordSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Set a password");
    static inline const QString kText = QStringLiteral(
        "The file is encrypted with this password. Share it with the other person separately \u2014 not with the file.");
    static inline const QString kPassword = QStringLiteral("Password");
    static inline const QString kConfirm = QStringLiteral("Confirm password");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kExport = QStringLiteral("Export");
    static inline const QString kEmpty = QStringLiteral("Enter a password.");
    static inline const QString kMismatch = QStringLiteral("The passwords do not match.");

    explicit SetSharePasswordSheet(QWidget* parent = nullptr);
    ~SetSharePasswordSheet() override;

    ObscuredField* field() const { return m_field; }
    ObscuredField* confirmation() const { return m_confirmation; }
    QString error() const;
    void submit();

private:
    ObscuredField* m_field = nullptr;
    ObscuredField* m_confirmation = nullptr;
    QLabel* m_error = nullptr;
};

// "Enter the password" of a share file being opened, with the error of the last try
// under the field. Enter or "Open" answers the text as typed, empty included, as a
// std::shared_ptr<crypto::PasswordSecret>, and zeroes the field.
class EnterSharePasswordSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Enter the password");
    static inline const QString kPassword = QStringLiteral("Password");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kOpen = QStringLiteral("Open");

    explicit EnterSharePasswordSheet(const QString& error, QWidget* parent = nullptr);
    ~EnterSharePasswordSheet() override;

    ObscuredField* field() const { return m_field; }
    QString error() const;

private:
    ObscuredField* m_field = nullptr;
    QLabel* m_error = nullptr;
};

// The save dialog of a share file. It applies the ".ostrel" suffix to the chosen name
// before it accepts, and asks before replacing a file of that final name: so the name
// it confirms is the name written, and no other file is replaced unasked.
class ShareFileSaveDialog : public QFileDialog {
    Q_OBJECT

public:
    static inline const QString kObjectName = QStringLiteral("shareFileSaveDialog");
    static inline const QString kReplaceTitle = QStringLiteral("Replace the file?");
    static inline const QString kReplaceText = QStringLiteral(" already exists. Replace it?");

    explicit ShareFileSaveDialog(QWidget* parent = nullptr);

    // The replace question while it is open, else null.
    QMessageBox* replaceQuestion() const;

public slots:
    void accept() override;

private:
    QPointer<QMessageBox> m_question;
    QString m_confirmed;
};

// How the flows reach the sharing holder.
struct ShareFileOperations {
    // Seals the items into a share file's bytes; nothing when none of them could be read.
    std::function<QCoro::Task<std::optional<Bytes>>(std::vector<std::string> nodeIds, crypto::PasswordSecret password)>
        seal;
    // Opens a share file and offers what it holds for review; false when the password
    // (or the file) did not open it.
    std::function<QCoro::Task<bool>(std::shared_ptr<Bytes> file, crypto::PasswordSecret password)> open;

    // Both through the sharing holder's flow, which they keep alive.
    static ShareFileOperations of(std::shared_ptr<SharingFlow> flow);
};

struct ShareFileTexts {
    static inline const QString kUnreadable = QStringLiteral("Those items could not be read to export.");
    static inline const QString kSavedTo = QStringLiteral("Saved to ");
    static inline const QString kNotOurs = QStringLiteral("That is not a Ostrel file.");
    static inline const QString kTooLarge = QStringLiteral("That file is too large to open.");
    static inline const QString kWrongPassword = QStringLiteral("That password did not open the file. Try again.");
    static inline const QString kOpenDialogName = QStringLiteral("shareFileOpenDialog");
    static constexpr int kShortMs = 4000;
    static constexpr int kLongMs = 8000;
    // Share files carry media; anything larger is refused before it is read.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
};

// Asks for a new password, seals the items, asks where to save the file and writes it
// there; says how it went in a snack bar over `anchor`'s window. Completes when the flow
// ends, whatever the outcome.
QCoro::Task<void> extractAsFile(QWidget* anchor, std::vector<std::string> nodeIds, ShareFileOperations operations);

// A share file read whole on a worker thread, into one buffer that every password
// attempt then opens where it lies (ShareFile::holdFile): no bytes when it could not be
// read, is larger than kMaxFileBytes or is not a share file, with the text to show.
struct ShareFileRead {
    std::shared_ptr<Bytes> bytes;
    QString error;
};
QCoro::Task<ShareFileRead> readShareFile(QString path);

// Asks for a file, checks it is a share file, and asks for its password until it opens
// (its items then wait for review) or the user gives up.
QCoro::Task<void> importShareFile(QWidget* anchor, ShareFileOperations operations);

}  // namespace ostrel
