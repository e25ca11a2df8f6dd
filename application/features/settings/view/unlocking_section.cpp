/*
 * Fills a section with one row whose handler asks the services for the access screen.
 */
#include "application/features/settings/view/unlocking_section.h"

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"

namespace ostrel {

namespace {

constexpr char32_t kKeyGlyph = 0xE73C;

}  // namespace

UnlockingSection::UnlockingSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kUnlocking, context, parent) {
    // The handler keeps a copy of context, as the parameter is gone when the row runs it.
    setRows({chevronRow(kKeyGlyph, kAccess, context.master ? kAccessMaster : kAccessProfile, [context] {
        if (context.services) context.services->openAccess(context.page);
    })});
}

}  // namespace ostrel
