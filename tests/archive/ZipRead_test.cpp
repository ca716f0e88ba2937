#include "archive/Zip.h"
#include "Engine.h"
#include "files/Source.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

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

    EXPECT_EQ(zip.file->size(), bytes.size());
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
    EXPECT_EQ(zip.tail(e, 3), "g/>");
    EXPECT_EQ(zip.tail(f, 10000), QByteArray(5000, 'k'));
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

TEST(ZipRead, TakesTheLastEndRecordInTheFilesTail)
{
    const QByteArray real = makeZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}});
    // An archive comment that holds an end record of its own, for an empty archive.
    const QByteArray fake = emptyEnd();
    const QByteArray tricked = makeZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}}, fake);
    EXPECT_TRUE(Zip::parse(tricked).entries.empty());

    // Only the tail a comment of the largest length leaves is searched.
    const Zip far = Zip::parse(real + QByteArray(65535, 'z'));
    ASSERT_EQ(far.entries.size(), 2u);
    EXPECT_EQ(far.data(far.entry("b")), "y");
    EXPECT_EQ(errorOf([&] { Zip::parse(real + QByteArray(65536, 'z')); }), unreadable);

    // A signature in the last 21 bytes is no record: nothing whole fits there.
    const Zip tail = Zip::parse(real + QByteArray("PK\x05\x06", 4));
    EXPECT_EQ(tail.entries.size(), 2u);
}

TEST(ZipRead, ReadsZip64RecordsAndExtraFields)
{
    const QByteArray text = QByteArray("<Project/>\n").repeated(300);
    Member small{.name = "small", .data = "12345", .zip64 = true};
    Member deflated = fixtures::deflatedMember("project.xml", text);
    deflated.zip64 = true;
    deflated.extra = "UT\x01\x00\x07";   // a block after the ZIP64 one
    Member plain{.name = "plain", .data = "abc"};
    const QByteArray both = makeZip({small, deflated, plain}, "comment", true);
    const Zip zip = Zip::parse(both);
    ASSERT_EQ(zip.entries.size(), 3u);
    EXPECT_EQ(zip.data(zip.entry("small")), "12345");
    EXPECT_EQ(zip.entry("small").csize, 5u);
    EXPECT_EQ(zip.text("project.xml"), QString::fromUtf8(text));
    EXPECT_EQ(zip.entry("project.xml").usize, quint64(text.size()));
    EXPECT_EQ(zip.entry("project.xml").localOffset, zip.dataOffset(zip.entry("small")) + 5);
    EXPECT_EQ(zip.data(zip.entry("plain")), "abc");
    // ZIP64 fields in the entries only, or the ZIP64 end record only.
    const Zip entriesOnly = Zip::parse(makeZip({small, plain}));
    EXPECT_EQ(entriesOnly.data(entriesOnly.entry("small")), "12345");
    EXPECT_EQ(Zip::parse(makeZip({plain, plain}, {}, true)).entries.size(), 2u);

    const qint64 locator = both.size() - 22 - 7 - 20;
    QByteArray shortExtra = makeZip({small});
    shortExtra[shortExtra.indexOf(QByteArray("\x01\x00\x18\x00", 4), 40) + 2] = 16;   // room for two of the three fields
    struct Case { const char* what; QByteArray bytes; QString message; };
    const Case cases[] = {
        {"a ZIP64 field too short for the fields marked", shortExtra, "Bad project file"},
        {"a locator pointing at no ZIP64 end record", with32(both, locator + 8, 7), unreadable},
        {"a locator pointing past itself", with32(both, locator + 8, quint32(locator + 1)), unreadable},
        {"a ZIP64 count of more than a million", with32(both, locator - 56 + 32, 1000001), "This project is too large to read."},
        {"a ZIP64 directory offset past the end", with32(both, locator - 56 + 52, 1), "Bad project file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf([&] { Zip::parse(c.bytes); }), c.message);
    }
}

TEST(ZipRead, ReadsAnArchivePast4GiBWithoutReadingIt)
{
    // A stored entry past 4 GiB of hole: the file takes a few kilobytes of room.
    testkit::Scratch s;
    Member far{.name = "far.txt", .data = "far away", .zip64 = true, .hole = (qint64(1) << 32) + 12345};
    const QString path = fixtures::writeZip(s.path("far.dawproject"),
                                            {{.name = "near.txt", .data = "near", .zip64 = true}, far}, true);
    const Zip zip = Zip::read(path);
    EXPECT_GT(zip.file->size(), qint64(1) << 32);
    EXPECT_EQ(zip.entry("far.txt").localOffset, 30 + 8 + 20 + 4 + (qint64(1) << 32) + 12345);
    EXPECT_EQ(zip.data(zip.entry("far.txt")), "far away");
    EXPECT_EQ(zip.data(zip.entry("near.txt")), "near");
}

TEST(ZipRead, ReadsArchivesZipWritesWithZip64Fields)
{
    testkit::Scratch s;
    const QByteArray xml = QByteArray("<Song version=\"1\">\n").repeated(300);
    s.file("Song/song.xml", xml);
    s.file("notes.txt", "tiny");
    // Forced ZIP64 fields, and contents from standard input, whose size zip
    // cannot know beforehand.
    const auto forced = fixtures::runTool("zip", {"-q", "-fz", "forced.zip", "Song/song.xml", "notes.txt"}, s.path());
    if (!forced)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(forced->status, 0);
    const auto piped = fixtures::runTool("sh", {"-c", "zip -q piped.zip - < Song/song.xml"}, s.path());
    ASSERT_EQ(piped->status, 0);

    const Zip a = Zip::read(s.path("forced.zip"));
    EXPECT_EQ(a.text("Song/song.xml"), QString::fromUtf8(xml));
    EXPECT_EQ(a.data(a.entry("notes.txt")), "tiny");
    const Zip b = Zip::read(s.path("piped.zip"));
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(b.data(b.entries[0]), xml);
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
    for (auto read : {std::function<void()>([&] { zip.source(zip.entry("locked")); }),
                      std::function<void()>([&] { zip.tail(zip.entry("lockedDeflated"), 1); })})
        EXPECT_TRUE(errorOf(read).startsWith("This project holds an encrypted file"));
    EXPECT_EQ(errorOf([&] { zip.source(zip.entry("bzip2")); }), "Unsupported compression");
    EXPECT_EQ(errorOf([&] { zip.tail(zip.entry("cut"), 9); }), "Bad project file");
    EXPECT_EQ(zip.tail(zip.entry("shorter"), 3), "Son");   // the declared size counts, as for data()
}

namespace {

// The whole of what a source gives, read in pieces of `piece` bytes; none when a read fails.
std::optional<QByteArray> readSource(ByteSource& source, qint64 piece = 1 << 20)
{
    QByteArray out(source.size(), Qt::Uninitialized);
    for (qint64 at = 0; at < out.size(); at += piece)
        if (source.read(at, out.data() + at, std::min(piece, out.size() - at)) != std::min(piece, out.size() - at))
            return std::nullopt;
    return out;
}

} // namespace

TEST(ZipData, SourcesReadEntriesWhereTheyLieInAnyOrder)
{
    // 11 MiB of bytes deflate cannot predict: a deflated entry read as asked,
    // going back to the points it passed.
    QByteArray big(11 << 20, Qt::Uninitialized);
    quint32 state = 7;
    for (char& c : big)
        c = char((state = state * 1664525u + 1013904223u) >> 24);
    Member deflated{.name = "big.wav", .data = fixtures::zlibDeflate(big, 1, -15), .method = 8,
                    .usize = quint64(big.size())};
    Member cut = deflated;
    cut.name = "cut.wav";
    cut.data.chop(cut.data.size() / 2);
    Member stored{.name = "stored.wav", .data = big.left(3 << 20)};
    Member small = fixtures::deflatedMember("small.wav", big.left(5000));
    const Zip zip = Zip::parse(makeZip({deflated, cut, stored, small}));

    const auto source = zip.source(zip.entry("big.wav"));
    ASSERT_EQ(source->size(), big.size());
    struct Read { qint64 at, count; };
    const Read reads[] = {{0, 100}, {10 << 20, 1 << 20}, {5 << 20, 3}, {(11 << 20) - 1, 10}, {1, 9 << 20},
                          {(4 << 20) + 17, 4096}, {0, 11 << 20}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.at);
        QByteArray got(r.count, '\0');
        const qint64 n = source->read(r.at, got.data(), r.count);
        ASSERT_EQ(n, std::min(r.count, big.size() - r.at));
        EXPECT_EQ(got.left(n), big.mid(r.at, n));
    }
    char byte;
    EXPECT_EQ(source->read(big.size(), &byte, 1), 0);
    EXPECT_FALSE(source->failed());
    EXPECT_EQ(zip.tail(zip.entry("big.wav"), 6), big.right(6));

    EXPECT_EQ(readSource(*zip.source(zip.entry("stored.wav")), 12345), stored.data);
    EXPECT_EQ(readSource(*zip.source(zip.entry("small.wav"))), big.left(5000));

    // A stream cut short reads up to the cut, fails past it and from then on.
    const auto broken = zip.source(zip.entry("cut.wav"));
    QByteArray start(1000, '\0');
    EXPECT_EQ(broken->read(0, start.data(), start.size()), 1000);
    EXPECT_EQ(start, big.left(1000));
    EXPECT_EQ(readSource(*broken), std::nullopt);
    EXPECT_TRUE(broken->failed());
    EXPECT_EQ(broken->read(0, start.data(), start.size()), -1);
}

TEST(ZipData, EntriesPastTheWholeEntryLimitAreReadAsTheyAreAsked)
{
    // 600 MiB of one byte, deflated: more than data() holds, which the
    // source and the tail read through without holding it.
    const qint64 size = qint64(600) << 20;
    Member run{.name = "run", .data = fixtures::deflatedRun("head", 'r', size, "end"), .method = 8,
               .usize = quint64(size + 7)};
    const Zip zip = Zip::parse(makeZip({run}));
    const ZipEntry e = zip.entry("run");
    EXPECT_EQ(errorOf([&] { zip.data(e); }), "Unsupported compression");
    EXPECT_EQ(zip.tail(e, 5), "rrend");
    const auto source = zip.source(e);
    QByteArray bytes(10, '\0');
    EXPECT_EQ(source->read(size - 3, bytes.data(), 10), 10);
    EXPECT_EQ(bytes, "rrrrrrrend");
    EXPECT_EQ(source->read(2, bytes.data(), 4), 4);
    EXPECT_EQ(bytes.left(4), "adrr");
}

TEST(ZipData, DataOutsideTheFileIsABadProjectFile)
{
    const QByteArray bytes = makeZip({{.name = "a", .data = "12345"}});
    const Zip zip = Zip::parse(bytes);
    struct Case { const char* what; qint64 localOffset; quint64 csize; };
    const Case cases[] = {
        {"local header past the end", bytes.size(), 5},
        {"local header cut at the end", bytes.size() - 28, 5},
        {"data running past the end", 0, quint64(bytes.size())},
        {"a size near 4 GiB", 0, 0xFFFFFFFF},
        {"a size near 2^64", 0, ~quint64(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry e = zip.entries[0];
        e.localOffset = c.localOffset;
        e.csize = c.csize;
        EXPECT_EQ(errorOf([&] { zip.data(e); }), "Bad project file");
        EXPECT_EQ(errorOf([&] { zip.rawData(e); }), "Bad project file");
        EXPECT_EQ(errorOf([&] { zip.source(e); }), "Bad project file");
        EXPECT_EQ(errorOf([&] { zip.tail(e, 1); }), "Bad project file");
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
    Zip zip;
    zip.file = bytesSource(QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    EXPECT_EQ(zip.u16(0), 0x0201);
    EXPECT_EQ(zip.u16(3), 0x0504);
    EXPECT_EQ(zip.u32(1), 0x05040302u);
    EXPECT_EQ(zip.u64(1), 0x0908070605040302u);
    EXPECT_EQ(zip.slice(9, 0), "");
    EXPECT_EQ(zip.slice(1, 4), "\x02\x03\x04\x05");
    const std::function<void()> bad[] = {
        [&] { zip.u16(-1); },
        [&] { zip.u16(8); },
        [&] { zip.u32(6); },
        [&] { zip.u64(2); },
        [&] { zip.slice(-1, 1); },
        [&] { zip.slice(0, -1); },
        [&] { zip.slice(10, 0); },
        [&] { zip.slice(8, 2); },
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
