#include "Kinds.h"

#include "formats/ableton/Ableton.h"
#include "formats/ardour/Ardour.h"
#include "formats/dawproject/Dawproject.h"
#include "formats/folder/Folder.h"
#include "formats/reaper/Reaper.h"
#include "formats/studio/Studio.h"

namespace trimly {

const std::array<KindInfo, 6>& kinds()
{
    static const std::array<KindInfo, 6> table{{
        {Kind::studio, "song", "STUDIO ONE / FENDER STUDIO PRO", "STUDIO ONE / FENDER STUDIO PRO", studio::plan},
        {Kind::reaper, "rpp", "REAPER", "REAPER", reaper::plan},
        {Kind::ableton, "als", "ABLETON LIVE", "ABLETON LIVE", ableton::plan},
        {Kind::dawproject, "dawproject", "DAWPROJECT", "DAWPROJECT", dawproject::plan},
        {Kind::ardour, "ardour", "ARDOUR", "ARDOUR", ardour::plan, ardour::isSession},
        {Kind::folder, nullptr, "AUDIO FOLDER", "SES KLASÖRÜ", folder::plan},
    }};
    return table;
}

const KindInfo& kindInfo(Kind kind)
{
    return kinds()[size_t(kind)];
}

QString kindTitle(Kind kind)
{
    const KindInfo& info = kindInfo(kind);
    return pick(QString::fromUtf8(info.titleEn), QString::fromUtf8(info.titleTr));
}

} // namespace trimly
