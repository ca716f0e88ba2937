/*
 * Checks that decodeUtf8 returns the exact text for valid bytes and an empty optional for invalid
 * ones.
 */
#include "text/Utf8.h"

#include <gtest/gtest.h>

using namespace trimly;

TEST(DecodeUtf8, RefusesBadBytesAndKeepsTheByteOrderMark)
{
    EXPECT_EQ(decodeUtf8("G\xC3\xBC" "ne\xC5\x9F"), QString::fromUtf8("Güneş"));
    EXPECT_EQ(decodeUtf8("\xEF\xBB\xBF<x>"), QString(QChar(0xFEFF)) + "<x>");
    EXPECT_EQ(decodeUtf8(""), QString());
    // In order: a byte UTF-8 never uses, a cut sequence, an overlong form, a surrogate and a value
    // past U+10FFFF.
    const QByteArray bad[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const QByteArray& bytes : bad)
        EXPECT_FALSE(decodeUtf8(bytes)) << bytes.toHex().toStdString();
    // A round trip keeps every byte, the mark included.
    const QByteArray original = "\xEF\xBB\xBF" "a\r\nb\xF0\x9F\x8E\xB5";
    EXPECT_EQ(decodeUtf8(original)->toUtf8(), original);
}
