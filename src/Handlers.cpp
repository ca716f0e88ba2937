#include "Handlers.h"

#include "formats/folder/Folder.h"
#include "formats/reaper/Reaper.h"

namespace trimly {

Handler handlerFor(Kind kind)
{
    switch (kind) {
    case Kind::studio: return nullptr;
    case Kind::reaper: return reaper::reaperPlan;
    case Kind::ableton: return nullptr;
    case Kind::dawproject: return nullptr;
    case Kind::folder: return folder::folderPlan;
    }
    return nullptr;
}

} // namespace trimly
