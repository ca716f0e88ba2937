#include "Paths.h"

#include "Engine.h"
#include "text/Utf8.h"

#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {

constexpr char16_t escapeBase = 0xDC00;   // U+DC80..U+DCFF carry the bytes 0x80..0xFF

// Windows-1252 at 0x80..0x9F (0 where the code page has no character); the
// rest of the upper half is Latin-1. Windows-1254 differs in eight places.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

char16_t legacyCharacter(unsigned char byte, bool turkish)
{
    if (turkish) {
        switch (byte) {
        case 0x8E: case 0x9E: return 0xFFFD;
        case 0xD0: return 0x011E;   // Ğ
        case 0xDD: return 0x0130;   // İ
        case 0xDE: return 0x015E;   // Ş
        case 0xF0: return 0x011F;   // ğ
        case 0xFD: return 0x0131;   // ı
        case 0xFE: return 0x015F;   // ş
        default: break;
        }
    }
    if (byte >= 0xA0)
        return byte;
    const char16_t c = cp1252High[byte - 0x80];
    return c ? c : char16_t(0xFFFD);
}

bool isEscapedByte(char16_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

QString workingFolder()
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return pathFromBytes(QByteArrayView(buffer.constData()));
}

QString realPath(const QString& path)
{
    char* resolved = ::realpath(pathBytes(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString out = pathFromBytes(QByteArrayView(resolved));
    std::free(resolved);
    return out;
}

bool isLink(const QString& path)
{
    struct stat st{};
    return ::lstat(pathBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

QString pathFromBytes(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const int len = utf8SequenceAt(p + i, n - i);
        if (len == 0) {
            out += QChar(char16_t(escapeBase + p[i]));
            ++i;
            continue;
        }
        if (len == 1) {
            out += QChar(char16_t(p[i]));
        } else {
            char32_t cp = p[i] & (0x7F >> len);
            for (int j = 1; j < len; ++j)
                cp = (cp << 6) | (p[i + j] & 0x3F);
            if (cp >= 0x10000) {
                out += QChar::highSurrogate(cp);
                out += QChar::lowSurrogate(cp);
            } else {
                out += QChar(char16_t(cp));
            }
        }
        i += len;
    }
    return out;
}

QByteArray pathBytes(const QString& path)
{
    QByteArray out;
    out.reserve(path.size() * 3);
    const char16_t* s = reinterpret_cast<const char16_t*>(path.utf16());
    const qsizetype n = path.size();
    auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            put(QChar::surrogateToUcs4(c, s[i + 1]));
            ++i;
        } else if (isEscapedByte(c)) {
            out += char(c - escapeBase);
        } else if (QChar::isSurrogate(c)) {
            put(0xFFFD);
        } else {
            put(c);
        }
    }
    return out;
}

QString readable(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && !isEscapedByte(text[i].unicode()))
        ++i;
    if (i == text.size())
        return text;
    const bool turkish = pick(QStringLiteral("en"), QStringLiteral("tr")) == QLatin1String("tr");
    QString out = text;
    for (; i < out.size(); ++i)
        if (isEscapedByte(out[i].unicode()))
            out[i] = QChar(legacyCharacter(uchar(out[i].unicode() - escapeBase), turkish));
    return out;
}

QString cleanPath(const QString& input)
{
    if (input.isEmpty())
        return input;
    QString path = input;
    if (!path.startsWith(QLatin1Char('/'))) {
        const QString cwd = workingFolder();
        if (cwd.isEmpty())
            return input;
        path = cwd + QLatin1Char('/') + path;
    }
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part != QLatin1String("..")) {
            parts << part;
            continue;
        }
        if (parts.isEmpty())
            continue;   // "/.." is "/"
        // Going up from a link goes up from where it points, as the system does.
        const QString here = QLatin1Char('/') + parts.join(QLatin1Char('/'));
        if (isLink(here)) {
            const QString target = realPath(here);
            if (!target.isEmpty()) {
                parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                if (parts.isEmpty())
                    continue;
            }
        }
        parts.removeLast();
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? p : p.mid(slash + 1);
    return name.isEmpty() ? path : name;
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString extensionOf(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const QString last = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

FileStatus statusOf(const QString& path)
{
    FileStatus status;
    // A NUL ends a path for the system: "a.wav\0b" would name "a.wav".
    if (path.contains(QChar(0)))
        return status;
    const QByteArray bytes = pathBytes(path);
    struct stat st{};
    if (::lstat(bytes.constData(), &st) != 0)
        return status;
    status.link = S_ISLNK(st.st_mode);
    if (status.link && ::stat(bytes.constData(), &st) != 0)
        return status;   // a dangling link: its name is taken, nothing is there
    status.exists = true;
    status.directory = S_ISDIR(st.st_mode);
    status.regular = S_ISREG(st.st_mode);
    return status;
}

} // namespace trimly
