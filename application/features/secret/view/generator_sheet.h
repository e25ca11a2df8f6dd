#pragma once

#include <QPointer>
#include <QString>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"
#include "domain/keys/generated_value.h"
#include "domain/keys/generator_settings.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace ostrel {

namespace crypto {
class CryptoBackend;
}
class ClipboardGuard;

// The password generator: random characters, words or a PIN, its strength, and "Use
// this", which answers the value. Starts from the same settings at every opening; every
// change of a setting makes a new value at once. "Copy" (and Ctrl+C in the value) puts
// the value on the clipboard through the guard, which takes it off again.
class GeneratorSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kCopy = QStringLiteral("Copy");

    // Without a guard nothing is copied.
    GeneratorSheet(crypto::CryptoBackend& backend, QPointer<ClipboardGuard> clipboard, QWidget* parent = nullptr);

    const domain::GeneratorSettings& settings() const { return m_settings; }
    const std::optional<domain::GeneratedValue>& value() const { return m_value; }
    void update(const domain::GeneratorSettings::Changes& changes);
    void regenerate();

    // For tests and screenshots.
    QSlider* slider() const { return m_slider; }
    QLabel* strengthLabel() const { return m_strength; }

private:
    void refresh();
    void copy();

    crypto::CryptoBackend& m_backend;
    QPointer<ClipboardGuard> m_clipboard;
    domain::GeneratorSettings m_settings;
    std::optional<domain::GeneratedValue> m_value;

    QLineEdit* m_text = nullptr;
    QWidget* m_meter = nullptr;
    QLabel* m_strength = nullptr;
    QLabel* m_sliderLabel = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_sliderValue = nullptr;
    QWidget* m_switches = nullptr;
    QCheckBox* m_upper = nullptr;
    QCheckBox* m_digits = nullptr;
    QCheckBox* m_symbols = nullptr;
    QCheckBox* m_ambiguous = nullptr;
    QButtonGroup* m_modes = nullptr;
    QPushButton* m_use = nullptr;
    bool m_refreshing = false;
};

// Opens the generator and completes with the chosen value, or none when dismissed.
QCoro::Task<std::optional<QString>> showGeneratorSheet(QWidget* anchor, crypto::CryptoBackend& backend,
                                                       QPointer<ClipboardGuard> clipboard);

}  // namespace ostrel
