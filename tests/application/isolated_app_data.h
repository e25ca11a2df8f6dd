#pragma once

#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>

#include <filesystem>

namespace ostrel::test {

// Points the user's data folder (XDG_DATA_HOME: the application-support folder and the
// keystore of the device secret) and the home folder (where the autofill port file goes)
// at a fresh temporary folder while it lives.
class IsolatedAppData {
public:
    IsolatedAppData();
    ~IsolatedAppData();
    IsolatedAppData(const IsolatedAppData&) = delete;
    IsolatedAppData& operator=(const IsolatedAppData&) = delete;

    const std::filesystem::path& dataHome() const { return m_dir.path(); }

private:
    TempDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
    EnvOverride m_home{"HOME", m_dir.path().c_str()};
};

}  // namespace ostrel::test
