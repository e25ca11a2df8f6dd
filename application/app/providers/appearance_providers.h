#pragma once

#include "application/core/provider.h"

#include <filesystem>
#include <optional>

namespace ostrel {

class Appearance;
class ProviderContainer;

// Stores a picked background photo; kept for the process and rebuilt with the settings.
extern const Provider<Appearance> appearanceProvider;

// The chosen background photo's file as the preferences stand now, or none.
std::optional<std::filesystem::path> backgroundImage(ProviderContainer& container);

}  // namespace ostrel
