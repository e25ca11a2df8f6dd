#pragma once

#include <QObject>

namespace ostrel {

// Enter presses the focused button, as Space does. Qt leaves Enter to the default button
// of a dialog, and the program asks its questions in sheets, not dialogs: without this a
// keyboard user could reach a button and find that Enter did nothing. Check boxes and
// radio rows keep Enter for the sheet around them (its default action).
class KeyActivation : public QObject {
    Q_OBJECT

public:
    // Watches the whole application from now on; calling it again changes nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace ostrel
