#include "Kinds.h"

#include "formats/ableton/Ableton.h"
#include "formats/dawproject/Dawproject.h"
#include "formats/folder/Folder.h"
#include "formats/reaper/Reaper.h"
#include "formats/studio/Studio.h"

namespace trimly {

namespace {

Plan planStudio(const Request& r)
{
    return studio::studioPlan(r.path, r.target, r.context);
}

Plan planReaper(const Request& r)
{
    return reaper::reaperPlan(r.path, r.target, r.context);
}

Plan planAbleton(const Request& r)
{
    return ableton::abletonPlan(r.path, r.target, r.context);
}

Plan planDawproject(const Request& r)
{
    return dawproject::dawprojectPlan(r.path, r.target, r.context);
}

Plan planFolder(const Request& r)
{
    return folder::folderPlan(r.path, r.target, r.folderMaxDb, r.context);
}

} // namespace

const std::array<KindInfo, 5>& kinds()
{
    static const std::array<KindInfo, 5> table{{
        {Kind::studio, "song", "STUDIO ONE / FENDER STUDIO PRO", "STUDIO ONE / FENDER STUDIO PRO", planStudio},
        {Kind::reaper, "rpp", "REAPER", "REAPER", planReaper},
        {Kind::ableton, "als", "ABLETON LIVE", "ABLETON LIVE", planAbleton},
        {Kind::dawproject, "dawproject", "DAWPROJECT", "DAWPROJECT", planDawproject},
        {Kind::folder, nullptr, "AUDIO FOLDER", "SES KLASÖRÜ", planFolder},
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
