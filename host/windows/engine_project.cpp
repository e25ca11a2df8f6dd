/*
 * Derives the engine's paths from one folder: data gives data\assets, data\icudtl.dat and
 * data\app.so.
 */
#include "engine_project.h"

namespace ostrel::host {

EngineProject::EngineProject(const std::wstring& folder)
    : m_assetsPath(folder + L"\\assets"),
      m_icuDataPath(folder + L"\\icudtl.dat"),
      m_appLibraryPath(folder + L"\\app.so") {}

}  // namespace ostrel::host
