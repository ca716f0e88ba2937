#include "archive/Zip.h"
#include "Engine.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace trimly;
using fixtures::Member;
using fixtures::makeZip;
using testkit::errorOf;

namespace {

const QString unreadable = "This project file could not be read.";

// An empty end record: no entries, directory at 0, `comment` after it.
QByteArray emptyEnd(const QByteArray& comment = {})
{
    QByteArray end("PK\x05\x06", 4);
    end.append(16, '\0');
    end.append(char(comment.size() & 0xFF)).append(char(comment.size() >> 8));
    return end + comment;
}

// `bytes` with a little-endian 16-bit or 32-bit value put at `at`.
QByteArray with16(QByteArray bytes, qint64 at, quint16 v)
{
    bytes[at] = char(v);
    bytes[at + 1] = char(v >> 8);
    return bytes;
}

QByteArray with32(QByteArray bytes, qint64 at, quint32 v)
{
    return with16(with16(bytes, at, quint16(v)), at + 2, quint16(v >> 16));
}

} // namespace

TEST(ZipRead, ReadsEveryFieldOfTheCentralDirectoryInOrder)
{
    Member a;
    a.name = "Song/song.xml";
    a.data = "<Song/>";
    a.flags = 0x0800;
    a.versionMade = 0x0314;
    a.intAttr = 1;
    a.extAttr = 0x81A40000;
    a.extra = QByteArray("UT\x05\x00\x01\x00\x00\x00\x00", 9);
    a.comment = "first";
    Member b = fixtures::deflatedMember("Audio/kick.wav", QByteArray(5000, 'k'));
    b.time = 0x1234;
    b.date = 0x5678;
    b.localExtra = QByteArray(7, 'x');   // only in the local header: the data lies after it
    testkit::Scratch s;
    const QByteArray bytes = makeZip({a, b}, "archive comment");
    const Zip zip = Zip::read(s.file("a.song", bytes));

    EXPECT_EQ(zip.bytes, bytes);
    ASSERT_EQ(zip.entries.size(), 2u);
    const ZipEntry& e = zip.entries[0];
    EXPECT_EQ(e.versionMade, 0x0314);
    EXPECT_EQ(e.versionNeeded, 20);
    EXPECT_EQ(e.flags, 0x0800);
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.time, 0x6D2A);
    EXPECT_EQ(e.date, 0x58E5);
    EXPECT_EQ(e.crc, fixtures::crcOf("<Song/>"));
    EXPECT_EQ(e.csize, 7u);
    EXPECT_EQ(e.usize, 7u);
    EXPECT_EQ(e.intAttr, 1);
    EXPECT_EQ(e.extAttr, 0x81A40000u);
    EXPECT_EQ(e.nameBytes, "Song/song.xml");
    EXPECT_EQ(e.extra, a.extra);
    EXPECT_EQ(e.comment, "first");
    EXPECT_EQ(e.localOffset, 0);
    EXPECT_EQ(e.name(), "Song/song.xml");

    const ZipEntry& f = zip.entries[1];
    EXPECT_EQ(f.name(), "Audio/kick.wav");
    EXPECT_EQ(f.method, 8);
    EXPECT_EQ(f.time, 0x1234);
    EXPECT_EQ(f.date, 0x5678);
    EXPECT_EQ(f.csize, quint32(b.data.size()));
    EXPECT_EQ(f.usize, 5000u);
    EXPECT_EQ(f.localOffset, 30 + 13 + 7);
    EXPECT_TRUE(f.extra.isEmpty());
    EXPECT_EQ(zip.data(f), QByteArray(5000, 'k'));
    EXPECT_EQ(zip.rawData(f), b.data);
    EXPECT_EQ(zip.dataOffset(f), f.localOffset + 30 + 14 + 7);
    EXPECT_EQ(zip.text("Song/song.xml"), "<Song/>");
}

TEST(ZipRead, RefusesWhatIsNoReadableArchive)
{
    const QByteArray one = makeZip({{.name = "a", .data = "x"}});
    const qint64 end = one.size() - 22;
    const qint64 record = fixtures::le32(one, end + 16);
    // Two records of one stream: each would inflate it anew (a small file that inflates to gigabytes).
    const QByteArray two = makeZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}});
    const qint64 second = fixtures::le32(two, two.size() - 22 + 16) + 46 + 1;
    struct Case { const char* what; QByteArray bytes; QString message; };
    const Case cases[] = {
        {"an empty file", {}, unreadable},
        {"an empty end record alone", emptyEnd(), unreadable},
        {"no end record", QByteArray(100, 'z'), unreadable},
        {"the ZIP64 marker as entry count", with16(one, end + 10, 0xFFFF), unreadable},
        {"no central signature at the directory offset", with32(one, end + 16, 1), unreadable},
        {"a directory offset past the end", with32(one, end + 16, 0x7FFFFFF0), "Bad project file"},
        {"a directory offset just short of the end", with32(one, end + 16, quint32(one.size() - 2)), "Bad project file"},
        {"more entries than records", with16(one, end + 10, 2), unreadable},
        {"a name length past the end", with16(one, record + 28, 0xFFF0), "Bad project file"},
        {"a comment length past the end", with16(one, record + 32, 0x1000), "Bad project file"},
        {"two records sharing one entry's data", with32(two, second + 42, 0), "Bad project file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf([&] { Zip::parse(c.bytes); }), c.message);
    }
    EXPECT_TRUE(Zip::parse(emptyEnd("!")).entries.empty());   // 23 bytes: the smallest archive
}

TEST(ZipRead, TakesTheEndRecordNearestTheEndOfTheWholeFile)
{
    const QByteArray real = makeZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}});
    // An archive comment that holds an end record of its own, for an empty archive.
    const QByteArray fake = emptyEnd();
    const QByteArray tricked = makeZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}}, fake);
    EXPECT_TRUE(Zip::parse(tricked).entries.empty());

    // No 64 KiB limit: the record is found behind far more than a comment can hold.
    const Zip far = Zip::parse(real + QByteArray(200000, 'z'));
    ASSERT_EQ(far.entries.size(), 2u);
    EXPECT_EQ(far.data(far.entry("b")), "y");

    // A signature in the last 21 bytes is no record: nothing whole fits there.
    const Zip tail = Zip::parse(real + QByteArray("PK\x05\x06", 4));
    EXPECT_EQ(tail.entries.size(), 2u);
}

TEST(ZipRead, PassesTheFileSystemErrorOn)
{
    testkit::Scratch s;
    EXPECT_EQ(errorOf([&] { Zip::read(s.path("gone.song")); }), "Cannot read “gone.song”: No such file or directory");
    s.folder("folder.song");
    EXPECT_EQ(errorOf([&] { Zip::read(s.path("folder.song")); }), "Cannot read “folder.song”: it is not a regular file");
}

TEST(ZipEntryLookup, ComparesUtf8NamesAndReturnsTheFirstOfTwins)
{
    const Zip zip = Zip::parse(makeZip({
        {.name = "Song/song.xml", .data = "first"},
        {.name = "Song/song.xml", .data = "second"},
        {.name = "Audio/\xC3\xA7" "al\xC4\xB1\xC5\x9F.wav", .data = "utf8"},   // "çalış"
        {.name = "Audio/\xE7\xFE.wav", .data = "latin"},                    // Windows-1254 bytes
        {.name = "\xEF\xBB\xBF" "bom", .data = "bom"},
    }));
    EXPECT_EQ(zip.data(zip.entry("Song/song.xml")), "first");
    EXPECT_EQ(zip.entry("Audio/çalış.wav").name(), QString::fromUtf8("Audio/çalış.wav"));
    EXPECT_EQ(zip.entries[3].name(), QString::fromUtf8("Audio/\uFFFD\uFFFD.wav"));
    EXPECT_EQ(zip.entries[3].nameBytes, "Audio/\xE7\xFE.wav");   // the bytes stay as they are
    EXPECT_EQ(zip.data(zip.entry(QString::fromUtf8("Audio/\uFFFD\uFFFD.wav"))), "latin");
    EXPECT_EQ(zip.entries[4].name(), QChar(0xFEFF) + QString("bom"));   // a leading byte-order mark is part of the name
    EXPECT_EQ(errorOf([&] { zip.entry("Song/mediapool.xml"); }), "Missing in project: Song/mediapool.xml");
    EXPECT_EQ(errorOf([&] { Zip::parse(emptyEnd("!")).text("Song/song.xml"); }), "Missing in project: Song/song.xml");
}

TEST(ZipData, StoredDeflatedAndRefusedEntries)
{
    const QByteArray text = QByteArray("<Song>").repeated(1000);
    Member stored{.name = "stored", .data = "abcdef", .usize = 3};   // csize counts, usize does not
    Member empty8 = fixtures::deflatedMember("empty8", "");
    Member zero8 = fixtures::deflatedMember("zero8", "abc");
    zero8.usize = 0;
    Member zero12{.name = "zero12", .data = "whatever", .method = 12, .usize = 0};
    Member bzip2{.name = "bzip2", .data = "BZh9", .method = 12, .usize = 4};
    Member huge = fixtures::deflatedMember("huge", "abc");
    huge.usize = 0x20000000;
    Member justBelow = fixtures::deflatedMember("justBelow", "abc");
    justBelow.usize = 0x1FFFFFFF;   // allowed, but the stream ends long before
    Member longer = fixtures::deflatedMember("longer", text);
    longer.usize = quint32(text.size() + 1);
    Member shorter = fixtures::deflatedMember("shorter", text);
    shorter.usize = 10;   // decoding stops when the buffer is full
    Member cut = fixtures::deflatedMember("cut", text);
    cut.data.chop(cut.data.size() / 2);
    Member damaged{.name = "damaged", .data = QByteArray(64, '\xFF'), .method = 8, .usize = 100};
    Member described = fixtures::deflatedMember("described", text);
    described.descriptor = true;
    Member storedDescribed{.name = "storedDescribed", .data = "plain", .descriptor = true};
    Member locked{.name = "locked", .data = "\x12\x34secret", .flags = 1};
    Member lockedDeflated = fixtures::deflatedMember("lockedDeflated", text);
    lockedDeflated.flags = 1;

    const Zip zip = Zip::parse(makeZip({stored, empty8, zero8, zero12, bzip2, huge, justBelow, longer, shorter, cut,
                                        damaged, described, storedDescribed, locked, lockedDeflated}));
    struct Case { const char* name; QByteArray data; QString error; };
    const Case cases[] = {
        {"stored", "abcdef", {}},
        {"empty8", "", {}},
        {"zero8", "", {}},
        {"zero12", "", {}},
        {"bzip2", {}, "Unsupported compression"},
        {"huge", {}, "Unsupported compression"},
        {"justBelow", {}, "Bad project file"},
        {"longer", {}, "Bad project file"},
        {"shorter", "<Song><Son", {}},
        {"cut", {}, "Bad project file"},
        {"damaged", {}, "Bad project file"},
        {"described", text, {}},
        {"storedDescribed", "plain", {}},
        {"locked", {}, "This project holds an encrypted file (locked), which cannot be read."},
        {"lockedDeflated", {}, "This project holds an encrypted file (lockedDeflated), which cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZipEntry e = zip.entry(c.name);
        if (c.error.isEmpty())
            EXPECT_EQ(zip.data(e), c.data);
        else
            EXPECT_EQ(errorOf([&] { zip.data(e); }), c.error);
    }
    EXPECT_EQ(zip.rawData(zip.entry("bzip2")), "BZh9");   // stored bytes are there whatever the method
    EXPECT_EQ(errorOf([&] { zip.dataView(zip.entry("locked")); }),
              "This project holds an encrypted file (locked), which cannot be read.");
}

TEST(ZipData, DataOutsideTheFileIsABadProjectFile)
{
    const QByteArray bytes = makeZip({{.name = "a", .data = "12345"}});
    const Zip zip = Zip::parse(bytes);
    struct Case { const char* what; qint64 localOffset; quint32 csize; };
    const Case cases[] = {
        {"local header past the end", bytes.size(), 5},
        {"local header cut at the end", bytes.size() - 28, 5},
        {"data running past the end", 0, quint32(bytes.size())},
        {"a size near 4 GiB", 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry e = zip.entries[0];
        e.localOffset = c.localOffset;
        e.csize = c.csize;
        EXPECT_EQ(errorOf([&] { zip.data(e); }), "Bad project file");
        EXPECT_EQ(errorOf([&] { zip.rawData(e); }), "Bad project file");
    }
    // A name length in the local header that runs past the end.
    const Zip badLocal = Zip::parse(bytes.left(26) + "\xF0\xFF" + bytes.mid(28));
    EXPECT_EQ(errorOf([&] { badLocal.data(badLocal.entries[0]); }), "Bad project file");
}

TEST(ZipData, TextIsStrictUtf8AndKeepsItsByteOrderMark)
{
    const Zip zip = Zip::parse(makeZip({
        fixtures::deflatedMember("bom.xml", "\xEF\xBB\xBF<a>\xC3\xBC</a>"),
        {.name = "latin.xml", .data = "<a>\xFC</a>"},
    }));
    EXPECT_EQ(zip.text("bom.xml"), QChar(0xFEFF) + QString::fromUtf8("<a>ü</a>"));
    EXPECT_EQ(errorOf([&] { zip.text("latin.xml"); }), "Bad text encoding");
}

TEST(ZipRead, BoundsTestedReads)
{
    const Zip zip{QByteArray("\x01\x02\x03\x04\x05", 5), {}, {}};
    EXPECT_EQ(zip.u16(0), 0x0201);
    EXPECT_EQ(zip.u16(3), 0x0504);
    EXPECT_EQ(zip.u32(1), 0x05040302u);
    EXPECT_EQ(zip.slice(5, 0), "");
    EXPECT_EQ(zip.slice(1, 4), "\x02\x03\x04\x05");
    const std::function<void()> bad[] = {
        [&] { zip.u16(-1); },
        [&] { zip.u16(4); },
        [&] { zip.u32(2); },
        [&] { zip.slice(-1, 1); },
        [&] { zip.slice(0, -1); },
        [&] { zip.slice(6, 0); },
        [&] { zip.slice(4, 2); },
        [&] { zip.slice(1, std::numeric_limits<qint64>::max()); },
    };
    for (const auto& f : bad)
        EXPECT_EQ(errorOf(f), "Bad project file");
}

TEST(ZipRead, ReadsArchivesMadeByZip)
{
    testkit::Scratch s;
    const QByteArray xml = QByteArray("<Song version=\"1\">\n").repeated(300);
    s.file("Song/song.xml", xml);
    s.file("Audio/empty.wav", "");
    s.file("notes.txt", "tiny");
    // Written to a file, and streamed to a pipe, which needs data descriptors.
    const auto made = fixtures::runTool("zip", {"-q", "-r", "made.zip", "Song", "Audio", "notes.txt"}, s.path());
    if (!made)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(made->status, 0);
    const auto streamed = fixtures::runTool("zip", {"-q", "-", "Song/song.xml", "notes.txt"}, s.path());
    ASSERT_EQ(streamed->status, 0);
    s.file("streamed.zip", streamed->out);

    const Zip a = Zip::read(s.path("made.zip"));
    EXPECT_EQ(a.text("Song/song.xml"), QString::fromUtf8(xml));
    EXPECT_EQ(a.entry("Song/song.xml").method, 8);
    EXPECT_EQ(a.data(a.entry("Audio/empty.wav")), "");
    EXPECT_EQ(a.data(a.entry("notes.txt")), "tiny");

    const Zip b = Zip::read(s.path("streamed.zip"));
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_TRUE(b.entries[0].flags & 8);
    EXPECT_EQ(b.text("Song/song.xml"), QString::fromUtf8(xml));
    EXPECT_EQ(b.data(b.entry("notes.txt")), "tiny");
}
