// Which kind of project a path is: by its extension, a folder of audio files,
// or by what a file of another name holds; closed formats are named and refused.
#include "Engine.h"
#include "Kinds.h"
#include "Paths.h"
#include "files/Read.h"

#include <array>

namespace trimly {

namespace {

struct ClosedFormat {
    const char* extension;
    const char* daw;
};

constexpr std::array<ClosedFormat, 9> closedFormats{{
    {"logicx", "Logic Pro"},
    {"ptx", "Pro Tools"},
    {"ptf", "Pro Tools"},
    {"cpr", "Cubase"},
    {"npr", "Nuendo"},
    {"flp", "FL Studio"},
    {"bwproject", "Bitwig"},
    {"reason", "Reason"},
    {"band", "GarageBand"},
}};

// The kind whose extension `ext` (lower case) is, if any.
const KindInfo* kindByExtension(const QString& ext)
{
    for (const KindInfo& info : kinds())
        if (info.extension && ext == QLatin1String(info.extension))
            return &info;
    return nullptr;
}

// The kind a regular file's first bytes show, whatever its name: a session
// saved under another name (a backup, a copy mailed as .xml). None when
// they show none, or the file cannot be read.
const KindInfo* kindByContent(const QString& path)
{
    QByteArray head;
    try {
        head = readFileStart(path, 4096);
    } catch (const EngineError&) {
        return nullptr;
    }
    for (const KindInfo& info : kinds())
        if (info.recognises && info.recognises(head))
            return &info;
    return nullptr;
}

const ClosedFormat* closedByExtension(const QString& ext)
{
    for (const ClosedFormat& closed : closedFormats)
        if (ext == QLatin1String(closed.extension))
            return &closed;
    return nullptr;
}

} // namespace

Kind detectKind(const QString& input)
{
    const QString path = cleanPath(input);
    const FileStatus status = statusOf(path);
    if (!status.exists)
        throw EngineError(pick(QStringLiteral("File not found."), QStringLiteral("Dosya bulunamadı.")));

    const QString ext = extensionOf(path).toLower();
    if (const KindInfo* info = kindByExtension(ext))
        return info->kind;
    if (const ClosedFormat* closed = closedByExtension(ext)) {
        const QString daw = QString::fromLatin1(closed->daw);
        throw EngineError(pick(
            daw + QStringLiteral(" project files are a closed format. Export your tracks as audio files into one folder and choose that folder."),
            daw + QStringLiteral(" proje dosyası kapalı bir format. Kanalları ses dosyası olarak tek bir klasöre dışa aktar ve o klasörü seç.")));
    }
    if (status.directory)
        return Kind::folder;
    if (const KindInfo* info = status.regular ? kindByContent(path) : nullptr)
        return info->kind;
    throw EngineError(pick(QStringLiteral("Unsupported file. See DAW GUIDE."),
                           QStringLiteral("Desteklenmeyen dosya. DAW REHBERİ'ne bak.")));
}

bool namesProject(const QString& path)
{
    const QString ext = extensionOf(path).toLower();
    return kindByExtension(ext) || closedByExtension(ext);
}

} // namespace trimly
