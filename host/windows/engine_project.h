#pragma once

#include <string>
#include <vector>

namespace ostrel::host {

// What the engine runs: where its assets, its ICU data and the compiled application lie
// (paths relative to the executable's folder), which entry point to start and with which
// arguments.
class EngineProject {
public:
    // `folder`: the folder beside the executable that holds the engine's data and `app`.
    explicit EngineProject(const std::wstring& folder);

    const std::wstring& assetsPath() const { return m_assetsPath; }
    const std::wstring& icuDataPath() const { return m_icuDataPath; }
    const std::wstring& appLibraryPath() const { return m_appLibraryPath; }
    // Empty: the application's default entry point.
    const std::string& entryPoint() const { return m_entryPoint; }
    const std::vector<std::string>& entryArguments() const { return m_entryArguments; }
    void setEntryArguments(std::vector<std::string> arguments) {
        m_entryArguments = std::move(arguments);
    }

private:
    std::wstring m_assetsPath;
    std::wstring m_icuDataPath;
    std::wstring m_appLibraryPath;
    std::string m_entryPoint;
    std::vector<std::string> m_entryArguments;
};

}  // namespace ostrel::host
