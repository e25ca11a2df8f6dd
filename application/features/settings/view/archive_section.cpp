/*
 * Builds a section of a single row whose tap opens the archive over the page.
 */
#include "application/features/settings/view/archive_section.h"

#include "application/features/settings/controller/settings_screen_services.h"
#include "application/features/settings/view/preference_row.h"
#include "application/shared/secret_ui.h"

namespace ostrel {

ArchiveSection::ArchiveSection(PreferenceContext context, QWidget* parent)
    : PreferenceSection(kArchive, context, parent) {
    // The handler keeps its own copy of the context and does nothing when that has no services.
    setRows({chevronRow(glyph::kArchive, kArchived, kArchivedNote, [context] {
        if (context.services) context.services->openArchive(context.page);
    })});
}

}  // namespace ostrel
