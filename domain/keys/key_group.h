#pragma once

namespace ostrel::domain {

// Where a key type is offered, in the order the vault browser lists the groups.
enum class KeyGroup { website, general, bank, card, media, other };

}  // namespace ostrel::domain
