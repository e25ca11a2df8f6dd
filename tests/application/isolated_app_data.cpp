/*
 * Swaps XDG_DATA_HOME for a temporary folder and restores it on destruction.
 */
#include "tests/application/isolated_app_data.h"

#include <QtGlobal>

namespace ostrel::test {

IsolatedAppData::IsolatedAppData()
    : m_previous(qgetenv("XDG_DATA_HOME")),
      m_hadPrevious(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir.path().string()));
}

IsolatedAppData::~IsolatedAppData() {
    // qgetenv gives empty bytes for unset and empty alike; the flag separates them.
    if (m_hadPrevious) {
        qputenv("XDG_DATA_HOME", m_previous);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

}  // namespace ostrel::test
