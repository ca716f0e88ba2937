#include "text/Utf8.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace trimly {

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int utf8SequenceAt(const unsigned char* p, qsizetype left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    auto tail = [&](qsizetype i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF)
        return tail(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 2)
            return 0;
        const unsigned char c = p[1];
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F))
            return 0;
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 2)
            return 0;
        const unsigned char c = p[1];
        if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F))
            return 0;
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

bool isUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const int len = utf8SequenceAt(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::pair<qint64, qint64> lineAndColumn(QByteArrayView bytes, qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, bytes.size());
    qint64 line = 1, column = 1;
    for (qint64 i = 0; i < offset; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {   // UTF-8 continuation bytes belong to the character before
            ++column;
        }
    }
    return {line, column};
}

} // namespace trimly
