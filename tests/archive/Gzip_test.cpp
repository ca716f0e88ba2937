#include "archive/Gzip.h"
#include "Engine.h"
#include "files/NewFile.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace trimly;
using testkit::errorOf;

namespace {

// One gzip member of `bytes`, as gzip(1) writes it.
QByteArray gzip(const QByteArray& bytes, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Every member of a gzip file, decompressed by zlib alone.
QByteArray gunzip(const QByteArray& bytes)
{
    z_stream z{};
    inflateInit2(&z, MAX_WBITS + 16);
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    char buffer[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ADD_FAILURE() << "inflate: " << rc;
            break;
        }
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return out;
}

const QString unreadable = "This Live set could not be read.";

struct LimitFor {
    explicit LimitFor(qint64 bytes) { setGzipTextLimitForTesting(bytes); }
    ~LimitFor() { setGzipTextLimitForTesting(0); }
};

} // namespace

TEST(ReadGzipText, ReadsCompressedAndPlainText)
{
    testkit::Scratch s;
    // A note outside the BMP straddles the first 1 MiB read; a byte-order mark leads.
    const QByteArray text = "\xEF\xBB\xBF<Ableton " + QByteArray(1024 * 1024 - 11, 'a') + "\xF0\x9F\x8E\xB5 Bass & \xC3\xA7 end";
    const QString expected = QString::fromUtf8(text.mid(3)).prepend(QChar(0xFEFF));
    struct Case { const char* what; QByteArray bytes; };
    const Case cases[] = {
        {"one gzip member", gzip(text)},
        {"plain text", text},
        {"two members: the trailer tells only the last one's size", gzip(text.left(700000)) + gzip(text.mid(700000))},
        {"bytes after the member, whose last four claim far more", gzip(text) + QByteArray("junk\xff\xff\xff\x7f", 8)},
        {"stored blocks, barely compressed", gzip(text, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readGzipText(s.file("set.als", c.bytes)), expected);
        QFile::remove(s.path("set.als"));
    }
    EXPECT_EQ(readGzipText(s.file("empty.als", "")), "");
    EXPECT_EQ(readGzipText(s.file("empty.gz", gzip(""))), "");
}

TEST(ReadGzipText, NamesWhatWentWrong)
{
    testkit::Scratch s;
    const QByteArray whole = gzip("<Ableton >" + QByteArray(100000, 'x'));
    struct Case { const char* what; QByteArray bytes; QString message; };
    const Case cases[] = {
        {"bad UTF-8", gzip("<Ableton \xFF>"), "Bad text encoding"},
        {"bad UTF-8 in plain text", "<Ableton \xC3(", "Bad text encoding"},
        {"a sequence cut by the end", gzip("<Ableton \xF0\x9F\x8E"), "Bad text encoding"},
        {"an overlong form", "<Ableton \xC0\xAF", "Bad text encoding"},
        {"a truncated stream", whole.left(whole.size() / 2), unreadable},
        {"a corrupt stream", whole.left(20) + QByteArray(200, '\x55') + whole.mid(220), unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf([&] { readGzipText(s.file("bad.als", c.bytes)); }), c.message);
        QFile::remove(s.path("bad.als"));
    }
    // A set that cannot be opened is unreadable, not a missing audio file.
    EXPECT_EQ(errorOf([&] { readGzipText(s.path("nothing.als")); }), unreadable);
    EXPECT_EQ(errorOf([&] { readGzipText(s.folder("folder.als")); }), unreadable);
    // A pipe is refused at once, never waited on.
    ASSERT_EQ(::mkfifo(s.path("pipe.als").toUtf8().constData(), 0600), 0);
    EXPECT_EQ(errorOf([&] { readGzipText(s.path("pipe.als")); }), unreadable);
}

TEST(ReadGzipText, AcceptsTheLimitAndNotOneByteMore)
{
    EXPECT_EQ(gzipTextLimit, 268435456);
    testkit::Scratch s;
    const LimitFor limit(3 * 1024 * 1024);
    const QByteArray exact(3 * 1024 * 1024, 'a');
    EXPECT_EQ(readGzipText(s.file("exact.als", gzip(exact))).size(), exact.size());
    EXPECT_EQ(readGzipText(s.file("plain.als", exact)).size(), exact.size());
    EXPECT_EQ(errorOf([&] { readGzipText(s.file("over.als", gzip(exact + "a"))); }), unreadable);
    EXPECT_EQ(errorOf([&] { readGzipText(s.file("over-plain.als", exact + "a")); }), unreadable);
    // Reading comes first: a text that is too long is refused as such even when its first bytes are not UTF-8.
    EXPECT_EQ(errorOf([&] { readGzipText(s.file("bad-over.als", gzip("\xFF" + exact))); }), unreadable);
}

TEST(WriteGzipText, WritesANewGzipFileOfThePieces)
{
    testkit::Scratch s;
    const QString a = QString::fromUtf8("<Ableton \xF0\x9F\x8E\xB5");
    const QString big(300000, QChar(0x00E7));   // two UTF-8 bytes each, over several blocks
    const QString path = s.path("new.als");
    writeGzipText(Pieces{a, QStringView(big).left(150000), u"1.5", QStringView(big).mid(150000), u""}, path);
    const QByteArray bytes = testkit::readAll(path);
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(bytes.left(2), QByteArray("\x1f\x8b"));
    EXPECT_EQ(gunzip(bytes), (a + big.left(150000) + "1.5" + big.mid(150000)).toUtf8());
    EXPECT_EQ(readGzipText(path), a + big.left(150000) + "1.5" + big.mid(150000));
    // The bytes of zlib's own gzip of the whole, also past the first megabyte handed to deflate.
    const QString large = big + big + big;
    EXPECT_EQ(gzipText(Pieces{a, large}), gzip((a + large).toUtf8()));
}

TEST(WriteGzipText, CompressesALargeTextInPartsAsOneMember)
{
    // Past four million units the text is compressed in parts on every core;
    // the parts make one gzip member (zlib's reader stops at the end of the
    // first), no surrogate pair is split between two parts, and the size stays
    // within a percent of one stream's.
    QString text;
    for (int i = 0; text.size() < 5'500'000; ++i)
        text += QString::fromUtf8("<AudioClip Id=\"%1\"><Name Value=\"\xC3\x87" "al \xF0\x9F\x8E\xB5 %2\" /></AudioClip>\n")
                    .arg(i)
                    .arg(i * 7919 % 100003);
    text.insert((1 << 20) - 1, QString::fromUtf8("\xF0\x9F\x8E\xB9"));   // a pair across the first part's end
    const QByteArray bytes = gzipText(Pieces{QStringView(text).left(123), QStringView(text).mid(123)});
    EXPECT_EQ(gunzip(bytes), text.toUtf8());
    EXPECT_LT(double(bytes.size()), 1.01 * double(gzip(text.toUtf8()).size()));
    testkit::Scratch s;
    writeGzipText(text, s.path("large.als"));
    EXPECT_EQ(readGzipText(s.path("large.als")), text);
}

TEST(WriteGzipText, NeverReplacesAFileAndLeavesNothingWhenItFails)
{
    testkit::Scratch s;
    const QString taken = s.file("taken.als", "mine");
    EXPECT_EQ(errorOf([&] { writeGzipText(QStringLiteral("<Ableton >"), taken); }), "File exists");
    EXPECT_EQ(testkit::readAll(taken), "mine");

    failWritesAfterForTesting(10);
    EXPECT_EQ(errorOf([&] { writeGzipText(QString(5000, 'x'), s.path("new.als")); }), "Could not write the new file.");
    EXPECT_EQ(QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"taken.als"});
    EXPECT_EQ(errorOf([&] { writeGzipText(QString("x"), s.path("no folder/new.als")); }), "Could not write the new file.");
}
