#include "Engine.h"

#include <QHash>
#include <QLocale>

#include <mutex>

namespace trimly {

QStringList preferredLanguages()
{
    // Qt reads LANGUAGE first (also when LANG is C), then LC_ALL, LC_MESSAGES
    // and LANG, once per process.
    return QLocale::system().uiLanguages();
}

const QString& pickFrom(const QStringList& languages, const QString& english, const QString& turkish)
{
    const QString first = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    return first.startsWith(QLatin1String("tr")) ? turkish : english;
}

namespace {

// Every text pick() gave in Turkish, with its English: machine-readable output
// names reasons by their English whatever the language shown.
struct Translations {
    std::mutex lock;
    QHash<QString, QString> english;
};

Translations& translations()
{
    static Translations t;
    return t;
}

} // namespace

QString pick(const QString& english, const QString& turkish)
{
    const QString& chosen = pickFrom(preferredLanguages(), english, turkish);
    if (&chosen == &turkish && turkish != english) {
        Translations& t = translations();
        const std::lock_guard<std::mutex> guard(t.lock);
        t.english.insert(turkish, english);
    }
    return chosen;
}

QString englishOf(const QString& text)
{
    Translations& t = translations();
    const std::lock_guard<std::mutex> guard(t.lock);
    return t.english.value(text, text);
}

// Function-local statics are initialised once, thread-safely.
const QString& audioMissingMessage()
{
    static const QString text = pick(QStringLiteral("audio file missing or unreadable, left untouched"),
                                     QStringLiteral("ses dosyası bulunamadı ya da okunamadı, dokunulmadı"));
    return text;
}

const QString& silentMessage()
{
    static const QString text = pick(QStringLiteral("no audio or silent, left untouched"),
                                     QStringLiteral("ses yok ya da sessiz, dokunulmadı"));
    return text;
}

const QString& volumeAutomationMessage()
{
    static const QString text = pick(QStringLiteral("has volume automation, left untouched"),
                                     QStringLiteral("ses otomasyonu var, dokunulmadı"));
    return text;
}

const QString& faderDownMessage()
{
    static const QString text = pick(QStringLiteral("fader fully down, left untouched"),
                                     QStringLiteral("fader tamamen kapalı, dokunulmadı"));
    return text;
}

QString automatedPreSendMessage()
{
    return pick(QStringLiteral("has an automated pre-fader send, left untouched"),
                QStringLiteral("otomasyonlu pre-fader send var, dokunulmadı"));
}

QString leftByChoiceMessage()
{
    return pick(QStringLiteral("left untouched by choice"), QStringLiteral("seçiminle dokunulmadı"));
}

bool isLeftByChoice(const Row& row)
{
    return row.skip && englishOf(*row.skip) == QLatin1String("left untouched by choice");
}

QString unfollowedAutomationMessage()
{
    return pick(QStringLiteral("volume automation of this format is not followed, left untouched"),
                QStringLiteral("bu biçimin ses otomasyonu izlenmiyor, dokunulmadı"));
}

QString automationLimitNote()
{
    return pick(QStringLiteral("a point of the volume automation would pass its maximum"),
                QStringLiteral("ses otomasyonunun bir noktası en yüksek değerini aşardı"));
}

QString receivesMessage()
{
    return pick(QStringLiteral("other tracks play through its fader, left untouched"),
                QStringLiteral("başka kanallar bunun fader'ından geçiyor, dokunulmadı"));
}

QString tooLargeMessage()
{
    return pick(QStringLiteral("This project is too large to read."),
                QStringLiteral("Bu proje okunamayacak kadar büyük."));
}

void refusePast(size_t limit, size_t count)
{
    if (count > limit)
        throw EngineError(tooLargeMessage());
}

QString memoryMessage()
{
    return pick(QStringLiteral("There is not enough memory for this project."),
                QStringLiteral("Bu proje için yeterli bellek yok."));
}

InternalError::InternalError(const char* what)
    : EngineError(pick(QStringLiteral("Z Trimly failed inside (%1). Your project is unchanged.").arg(QString::fromUtf8(what)),
                       QStringLiteral("Z Trimly içeride hata verdi (%1). Projen değişmedi.").arg(QString::fromUtf8(what))))
{
}

const QString& notANumberMessage()
{
    static const QString text = pick(QStringLiteral("a level in the project or its audio is not a number, left untouched"),
                                     QStringLiteral("projede ya da sesinde sayı olmayan bir düzey var, dokunulmadı"));
    return text;
}

} // namespace trimly
