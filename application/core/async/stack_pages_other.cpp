// Systems without a file of their own (Windows among them, whose stacks are committed page
// by page behind a guard page the system manages): a wiped stretch keeps its pages,
// zero-filled.
#include "application/core/async/stack_pages.h"

namespace ostrel {

void dropStackPages(void*, std::size_t) noexcept {}

}  // namespace ostrel
