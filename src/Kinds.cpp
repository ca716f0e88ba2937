#include "Kinds.h"

#include "formats/dawproject/Dawproject.h"
#include "formats/folder/Folder.h"
#include "formats/reaper/Reaper.h"

namespace trimly {

namespace {

Plan planReaper(const Request& r)
{
    return reaper::reaperPlan(r.path, r.target);
}

Plan planDawproject(const Request& r)
{
    return dawproject::dawprojectPlan(r.path, r.target);
}

Plan planFolder(const Request& r)
{
    return folder::folderPlan(r.path, r.target, r.folderMaxDb);
}

} // namespace

const std::array<KindInfo, 5>& kinds()
{
    static const std::array<KindInfo, 5> table{{
        {Kind::studio, "song", "Studio One", "Studio One", "STUDIO ONE / FENDER STUDIO PRO", "STUDIO ONE / FENDER STUDIO PRO",
         nullptr},
        {Kind::reaper, "rpp", "REAPER", "REAPER", "REAPER", "REAPER", planReaper},
        {Kind::ableton, "als", "Ableton Live", "Ableton Live", "ABLETON LIVE", "ABLETON LIVE", nullptr},
        {Kind::dawproject, "dawproject", "DAWproject", "DAWproject", "DAWPROJECT", "DAWPROJECT", planDawproject},
        {Kind::folder, nullptr, "audio folder", "ses klasörü", "AUDIO FOLDER", "SES KLASÖRÜ", planFolder},
    }};
    return table;
}

const KindInfo& kindInfo(Kind kind)
{
    return kinds()[size_t(kind)];
}

QString kindName(Kind kind)
{
    const KindInfo& info = kindInfo(kind);
    return pick(QString::fromUtf8(info.nameEn), QString::fromUtf8(info.nameTr));
}

QString kindTitle(Kind kind)
{
    const KindInfo& info = kindInfo(kind);
    return pick(QString::fromUtf8(info.titleEn), QString::fromUtf8(info.titleTr));
}

} // namespace trimly
