/*
 * Checks that the zip writer turns a parsed archive plus replacements, additions and removals into
 * a correct new archive. Source archives come from makeZip, the fixtures or the zip tool. Results
 * come from build() in memory or write() to a path or an open NewFile, and are compared byte by
 * byte, parsed again, read at fixed header offsets, or given to unzip. Two process-wide test
 * settings, the lowered 32-bit limit and the write failure, steer the writer, so a test must let
 * them lapse before it goes on to ordinary writes.
 */
#include "archive/Zip.h"
#include "Engine.h"
#include "files/NewFile.h"
#include "files/Source.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDir>

#include <optional>

#include <gtest/gtest.h>

using namespace trimly;
using fixtures::le16;
using fixtures::le32;
using fixtures::makeZip;
using fixtures::Member;
using testkit::errorOf;

namespace {

// Lowers the largest value written in a 32-bit field for one test.
struct Zip32Limit {
    // The destructor sets 0, the normal limit, and not the value from before. Guards therefore
    // must not be nested: the end of an inner one would also end the outer one's limit.
    explicit Zip32Limit(qint64 bytes) { setZip32LimitForTesting(bytes); }
    ~Zip32Limit() { setZip32LimitForTesting(0); }
};

QStringList names(const Zip& zip)
{
    QStringList list;
    for (const ZipEntry& e : zip.entries)
        list << e.name();
    return list;
}

QStringList files(const QString& dir)
{
    // Hidden files are listed too, so a dot-named temporary file left behind by a failed write
    // would show up in the comparison.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// `unzip -t` on the archive: whether standard tools accept every entry and its
// CRC. Skips the test when unzip is not installed.
#define EXPECT_UNZIP_ACCEPTS(path)                                                                 \
    do {                                                                                           \
        const auto run = fixtures::runTool("unzip", {"-tq", path}, QDir::tempPath());              \
        if (!run)                                                                                  \
            GTEST_SKIP() << "unzip is not installed";                                              \
        EXPECT_EQ(run->status, 0) << run->out.toStdString();                                       \
    } while (false)

} // namespace

TEST(ZipWrite, WithNothingChangedEveryEntryKeepsItsStoredBytes)
{
    // The length 9 is given because the extra field holds a zero byte, where a plain literal would
    // end. It counts a two-byte tag, a two-byte size of 5 and five bytes of data.
    Member song{.name = "Song/song.xml", .data = "<Song/>", .flags = 0x0800, .localExtra = "local-only",
                .extra = QByteArray("UT\x05\x00\x01\x10\x20\x30\x40", 9), .comment = "entry comment"};
    Member pool = fixtures::deflatedMember("Song/mediapool.xml", QByteArray("<MediaPool/>\n").repeated(50));
    pool.descriptor = true;
    pool.time = 0x1234;
    pool.date = 0x4321;
    // Method 12 with 14 bytes of data, a claimed size of 99 and an invented CRC: the writer can
    // only pass this entry through if it copies the data and the record without decoding or
    // checking them.
    Member odd{.name = "odd.bin", .data = "never inflated", .method = 12, .usize = 99, .crc = 0xDEADBEEF};
    Member empty{.name = "empty/", .data = "", .extAttr = 0x41ED0010};
    const std::vector<Member> members = {song, pool, odd, empty};
    const Zip zip = Zip::parse(makeZip(members, "archive comment"));
    const QByteArray out = zip.build({});

    // The same archive laid out plainly: no local extra fields, no data
    // descriptors, bit 3 clear, no archive comment.
    std::vector<Member> plain = members;
    for (Member& m : plain) {
        m.localExtra.clear();
        m.descriptor = false;
    }
    // A whole-archive comparison also catches stray bytes and a changed entry order, which the
    // field checks below could miss.
    EXPECT_EQ(out, makeZip(plain));

    const Zip again = Zip::parse(out);
    // This has to be an ASSERT, since the loop indexes both entry lists by the position in
    // members.
    ASSERT_EQ(again.entries.size(), 4u);
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        const ZipEntry& a = zip.entries[i];
        const ZipEntry& b = again.entries[i];
        EXPECT_EQ(again.rawData(b), zip.rawData(a));
        EXPECT_EQ(b.crc, a.crc);
        EXPECT_EQ(b.csize, a.csize);
        EXPECT_EQ(b.usize, a.usize);
        EXPECT_EQ(b.method, a.method);
        EXPECT_EQ(b.time, a.time);
        EXPECT_EQ(b.date, a.date);
        // Bit 3 announces a data descriptor after the data. The sizes now stand in the local
        // header, so the bit has to go while the other flags stay.
        EXPECT_EQ(b.flags, a.flags & ~8);
        EXPECT_EQ(le16(out, b.localOffset + 28), 0);          // no extra field in the local header
        EXPECT_EQ(le32(out, b.localOffset + 18), b.csize);    // sizes in the local header, not in a descriptor
        // The last entry's data must run up to the central directory. Its offset is at byte 16 of
        // the 22-byte end record, which is 6 bytes before the end because no archive comment
        // follows.
        const qint64 next = i + 1 < members.size() ? again.entries[i + 1].localOffset : le32(out, out.size() - 6);
        EXPECT_EQ(again.dataOffset(b) + b.csize, next);       // nothing follows the data
    }
    EXPECT_EQ(le16(out, out.size() - 2), 0);   // the archive comment is gone
}

TEST(ZipWrite, ReplacesRemovesAndAddsEntries)
{
    const QByteArray song = QByteArray("<Song>\n  <Track volume=\"0.5\"/>\n").repeated(40) + "</Song>\n";
    const QByteArray meta = "<MetaInfo version=\"2\"/>";
    QByteArray wav(70000, '\0');
    // The pattern repeats after 251 bytes, so it deflates well, while 70,000 bytes are more than a
    // single stored deflate block could hold.
    for (qsizetype i = 0; i < wav.size(); ++i)
        wav[i] = char(i * 7919 % 251);
    // The time, date, attributes, extra field and comment are set to distinct values so that the
    // checks below can tell a kept record from one filled with defaults.
    Member old{.name = "Song/song.xml", .data = "<Song/>", .time = 0x7000, .date = 0x5000, .intAttr = 1,
               .extAttr = 0x81A40000, .extra = "keep-extra", .comment = "keep-comment"};
    Member pool = fixtures::deflatedMember("Song/mediapool.xml", "<MediaPool/>");
    Member gone{.name = "Audio/old.wav", .data = "RIFF"};
    Member info = fixtures::deflatedMember("metainfo.xml", "<MetaInfo/>");
    info.descriptor = true;
    testkit::Scratch s;
    const QString source = s.file("a.dawproject", makeZip({old, pool, gone, info}, "comment"));
    const QByteArray sourceBytes = testkit::readAll(source);
    const Zip zip = Zip::read(source);

    const QString path = s.path("a - Trimly.dawproject");
    // The arguments are replacements, additions and removals. The replacement for ghost.xml and
    // the removal of "no such entry" match nothing in the source and must pass without an error or
    // an extra entry.
    zip.write(path, {{"Song/song.xml", song}, {"ghost.xml", "never written"}},
              {{QString::fromUtf8("Audio/çalış 1.wav"), wav}, {"metainfo.xml", meta}, {"empty.txt", ""}},
              {"Audio/old.wav", "no such entry"});
    EXPECT_EQ(testkit::readAll(source), sourceBytes);

    const Zip out = Zip::read(path);
    // Kept entries stay in source order and additions follow in the order given. The second
    // metainfo.xml is the addition, which does not take the place of the kept one.
    EXPECT_EQ(names(out), QStringList({"Song/song.xml", "Song/mediapool.xml", "metainfo.xml",
                                       QString::fromUtf8("Audio/çalış 1.wav"), "metainfo.xml", "empty.txt"}));
    // The end record's total entry count lies at byte 10 of its 22 bytes, so 12 before the end. It
    // must count both entries named metainfo.xml.
    EXPECT_EQ(le16(testkit::readAll(path), out.file->size() - 12), 6);

    // A replaced entry keeps its place and its record, with new deflated data.
    const ZipEntry& replaced = out.entries[0];
    EXPECT_EQ(replaced.method, 8);
    EXPECT_EQ(out.data(replaced), song);
    EXPECT_EQ(replaced.crc, fixtures::crcOf(song));
    EXPECT_EQ(replaced.usize, quint32(song.size()));
    EXPECT_LT(replaced.csize, replaced.usize);
    EXPECT_EQ(replaced.time, 0x7000);
    EXPECT_EQ(replaced.date, 0x5000);
    EXPECT_EQ(replaced.intAttr, 1);
    EXPECT_EQ(replaced.extAttr, 0x81A40000u);
    EXPECT_EQ(replaced.extra, "keep-extra");
    EXPECT_EQ(replaced.comment, "keep-comment");

    // An entry that is not replaced keeps its compressed bytes as they were, with no new deflate
    // pass.
    EXPECT_EQ(out.rawData(out.entries[1]), zip.rawData(zip.entries[1]));
    // An addition named like a kept entry: both are written, both with its contents.
    EXPECT_EQ(out.data(out.entries[2]), meta);
    // The kept metainfo.xml gets new contents but stays on its old record, unlike the addition of
    // the same name, whose date is checked in the loop below.
    EXPECT_EQ(out.entries[2].date, info.date);
    EXPECT_EQ(out.data(out.entries[4]), meta);

    // Additions have no source record to inherit from, so these fixed values must come from the
    // writer. That also makes the output the same for the same input, whatever the time of
    // writing.
    for (size_t i : {3, 4, 5}) {
        SCOPED_TRACE(i);
        const ZipEntry& e = out.entries[i];
        EXPECT_EQ(e.versionMade, 20);
        EXPECT_EQ(e.versionNeeded, 20);
        EXPECT_EQ(e.flags, 0x0800);
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.time, 0);
        // A DOS date counts months and days from 1, so a zero would not be valid. 0x0021 is month
        // 1 (1 << 5) plus day 1, with the year field at 0.
        EXPECT_EQ(e.date, 0x0021);
        EXPECT_EQ(e.intAttr, 0);
        EXPECT_EQ(e.extAttr, 0u);
        EXPECT_TRUE(e.extra.isEmpty());
        EXPECT_TRUE(e.comment.isEmpty());
        EXPECT_EQ(e.crc, fixtures::crcOf(out.data(e)));
    }
    // The literal is split after \xA7 because the following "a" is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(out.entries[3].nameBytes, "Audio/\xC3\xA7" "al\xC4\xB1\xC5\x9F 1.wav");
    EXPECT_EQ(out.data(out.entries[3]), wav);
    EXPECT_EQ(out.data(out.entries[5]), "");
    EXPECT_EQ(out.entries[5].usize, 0u);

    EXPECT_UNZIP_ACCEPTS(path);
    // The macro above leaves the test when unzip is missing, so this result can be used without a
    // check.
    const auto extracted = fixtures::runTool("unzip", {"-p", path, "Song/song.xml"}, s.path());
    EXPECT_EQ(extracted->out, song);
}

TEST(ZipWrite, ContentsDeflateBarelyShrinksGoInAsStoredBlocks)
{
    // Bytes of 181 values (about 7.5 bits each, as audio is to deflate) and text.
    auto noise = [](qsizetype size) {
        QByteArray bytes(size, '\0');
        quint32 state = 1;
        for (char& c : bytes) {
            // The arithmetic wraps at 32 bits and starts from a fixed state, so the bytes are the
            // same in each run. The value is taken from the upper half because the low bits of
            // such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            c = char((state >> 16) % 181);
        }
        return bytes;
    };
    const QByteArray text = QByteArray("<Track volume=\"0.5\" pan=\"0\"/>\n").repeated(100000);
    struct Case { const char* what; QByteArray contents; bool stored; };
    // Noise appears above and below 1 MiB because stored blocks need both a large size and poor
    // compression. The text is 3,000,000 bytes, so size alone must not lead to them.
    const Case cases[] = {
        {"large noise", noise(3 << 20), true},
        {"noise under 1 MiB", noise(512 << 10), false},
        {"large text", text, false},
    };
    testkit::Scratch s;
    const Zip zip = Zip::parse(makeZip({{.name = "project.xml", .data = "<Project/>"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = s.path(QString::fromUtf8(c.what) + ".dawproject");
        // The same contents go in as a replacement and as an addition, so both ways into the
        // writer must make the same choice.
        zip.write(path, {{"project.xml", c.contents}}, {{"audio/a.wav", c.contents}});
        const Zip out = Zip::read(path);
        for (const ZipEntry& e : out.entries) {
            // Stored blocks are a part of the deflate format, so the method stays 8 and does not
            // become 0.
            EXPECT_EQ(e.method, 8);
            EXPECT_EQ(out.data(e), c.contents);
            EXPECT_EQ(e.crc, fixtures::crcOf(c.contents));
            if (c.stored) {
                // Five bytes of block header for every 65,535 bytes or less.
                EXPECT_GE(e.csize, e.usize);
                // For 3 MiB, 3,145,728 / 65,535 gives 48, plus 1 for the remaining 48 bytes: 49
                // blocks and at most 245 bytes more than the contents.
                EXPECT_LE(e.csize, e.usize + 5 * (e.usize / 65535 + 1));
            } else {
                // Noise at about 7.5 of 8 bits shrinks to roughly 94%, just under this bound of
                // 95%, so the bound tells deflated noise from stored noise.
                EXPECT_LT(e.csize, e.usize * 19 / 20);
            }
        }
        EXPECT_UNZIP_ACCEPTS(path);
    }
}

TEST(ZipWrite, ArchivesMadeByZipComeOutWhole)
{
    testkit::Scratch s;
    s.file("Song/song.xml", QByteArray("<Song/>\n").repeated(500));
    s.file("Audio/a.wav", QByteArray(3000, 'a'));
    // Streamed to a pipe, so the entries carry data descriptors.
    const auto made = fixtures::runTool("zip", {"-q", "-r", "-", "Song", "Audio"}, s.path());
    if (!made)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(made->status, 0);
    const Zip zip = Zip::read(s.file("made.song", made->out));
    // Without a descriptor in the source, the two writes below would not exercise its removal, so
    // the test stops here if zip wrote none.
    ASSERT_TRUE(zip.entry("Song/song.xml").flags & 8);
    zip.write(s.path("kept.song"), {});
    zip.write(s.path("edited.song"), {{"Song/song.xml", "<Song edited=\"1\"/>"}});
    EXPECT_UNZIP_ACCEPTS(s.path("kept.song"));
    EXPECT_UNZIP_ACCEPTS(s.path("edited.song"));
    const auto extracted = fixtures::runTool("unzip", {"-p", s.path("edited.song"), "Song/song.xml"}, s.path());
    EXPECT_EQ(extracted->out, "<Song edited=\"1\"/>");
}

TEST(ZipWrite, NeverReplacesAFileAndLeavesNothingWhenItFails)
{
    testkit::Scratch s;
    const Zip zip = Zip::parse(makeZip({{.name = "a.xml", .data = "<a/>"}}));
    s.file("taken.song", "someone's song");
    // An existing target is an error and not something to overwrite. The message gives the file
    // name without its directory.
    EXPECT_EQ(errorOf([&] { zip.write(s.path("taken.song"), {}); }), "Cannot write “taken.song”: File exists");
    EXPECT_EQ(testkit::readAll(s.path("taken.song")), "someone's song");

    failWritesAfterForTesting(10);   // a full disk part way through
    EXPECT_EQ(errorOf([&] { zip.write(s.path("full.song"), {}); }), "Cannot write “full.song”: No space left on device");
    // A copied entry whose data lies outside the source archive.
    Zip broken = zip;
    // The offset lies past the end of this tiny archive, so copying the entry's data must fail,
    // although its record in memory still looks usable.
    broken.entries[0].localOffset = 1000;
    EXPECT_EQ(errorOf([&] { broken.write(s.path("broken.song"), {}); }), "Bad project file");
    // Both failed writes must have removed their output, and the refused one must not have removed
    // the file that was already there.
    EXPECT_EQ(files(s.path()), QStringList{"taken.song"});
    // New contents need nothing of the source's data.
    EXPECT_EQ(Zip::parse(broken.build({{"a.xml", "<b/>"}})).text("a.xml"), "<b/>");
}

namespace {

// The ZIP64 extra field's values in an extra field, or none.
std::optional<QByteArray> zip64Block(const QByteArray& extra)
{
    // Each block is a two-byte id, a two-byte size and that many bytes, so the step is 4 plus the
    // size. The condition keeps the id and size from being read past the end. For id 1 and size
    // 16, the 16 bytes after the four-byte header are returned.
    for (qsizetype at = 0; at + 4 <= extra.size(); at += 4 + le16(extra, at + 2))
        if (le16(extra, at) == 1)
            return extra.mid(at + 4, le16(extra, at + 2));
    return std::nullopt;
}

QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    // Writes the lowest byte first: 400, or 0x190, becomes 90 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

} // namespace

TEST(ZipWrite, ValuesPast32BitFieldsGoToZip64Fields)
{
    // With the 32-bit limit lowered to 300 bytes: an entry whose sizes pass
    // it, entries that lie past it and a directory that does.
    const QByteArray big(400, 'b');
    // 220 bytes, under the limit of 300, so "after" needs a ZIP64 field for its offset alone and
    // not for its sizes.
    const QByteArray text = QByteArray("<Project/>\n").repeated(20);
    const Zip zip = Zip::parse(makeZip({{.name = "small", .data = "tiny", .extra = "UT\x01\x00\x07"},
                                        {.name = "big", .data = big},
                                        {.name = "after", .data = "x"}}));
    testkit::Scratch s;
    const QString path = s.path("zip64.dawproject");
    {
        // The inner scope ends the lowered limit right after the write, so that the second write
        // further down runs with the normal one.
        const Zip32Limit limit(300);
        zip.write(path, {{"after", text}}, {{"added", "new"}});
    }
    const QByteArray bytes = testkit::readAll(path);
    const Zip out = Zip::read(path);
    ASSERT_EQ(out.entries.size(), 4u);
    EXPECT_EQ(out.data(out.entry("small")), "tiny");
    EXPECT_EQ(out.data(out.entry("big")), big);
    EXPECT_EQ(out.text("after"), QString::fromUtf8(text));
    EXPECT_EQ(out.data(out.entry("added")), "new");

    // "small" as before; "big" with both sizes in its local header and its
    // record; the two after it with their offsets in their records.
    const ZipEntry& small = out.entries[0];
    // "small" takes 30 + 5 + 4 = 39 bytes, so "big" starts at 39, within the limit. "big" takes 30
    // + 3 + 20 + 400 = 453, which puts "after" at 492, past it.
    const ZipEntry& bigEntry = out.entries[1];
    EXPECT_EQ(small.extra, "UT\x01\x00\x07");
    EXPECT_EQ(le16(bytes, small.localOffset + 28), 0);
    // The marker in the 32-bit field sends readers to the ZIP64 extra field. Its 20 bytes are a
    // four-byte header and two eight-byte sizes.
    EXPECT_EQ(le32(bytes, bigEntry.localOffset + 18), 0xFFFFFFFFu);
    EXPECT_EQ(le16(bytes, bigEntry.localOffset + 28), 20);
    EXPECT_EQ(bytes.mid(bigEntry.localOffset + 30 + 3, 20),
              QByteArray("\x01\x00\x10\x00", 4) + le64(400) + le64(400));
    // The record's block holds the two sizes and no offset: a ZIP64 block has just the values
    // whose 32-bit fields carry the marker, and offset 39 fits.
    EXPECT_EQ(zip64Block(bigEntry.extra), le64(400) + le64(400));
    EXPECT_GE(bigEntry.versionNeeded, 45);
    for (size_t i : {2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zip64Block(out.entries[i].extra), le64(quint64(out.entries[i].localOffset)));
        // An offset is stored in the central directory alone, so a far entry with small sizes gets
        // no extra field in its local header.
        EXPECT_EQ(le16(bytes, out.entries[i].localOffset + 28), 0);
    }
    // The ZIP64 end record and its locator before the end record.
    const qint64 end = bytes.size() - 22;
    EXPECT_EQ(le32(bytes, end - 20), 0x07064b50u);
    // The locator takes 20 bytes and the ZIP64 end record 56, hence 76 before the end record.
    EXPECT_EQ(le32(bytes, end - 76), 0x06064b50u);
    EXPECT_EQ(le32(bytes, end + 16), 0xFFFFFFFFu);
    // Fields are moved to ZIP64 one by one: the directory offset has its marker, while the count
    // of 4 fits and stays readable here.
    EXPECT_EQ(le16(bytes, end + 10), 4);
    EXPECT_UNZIP_ACCEPTS(path);

    // Rewritten without the lowered limit, nothing needs ZIP64 any more: the
    // records lose their ZIP64 fields, the stored bytes stay.
    const QString again = s.path("again.dawproject");
    out.write(again, {});
    const Zip plain = Zip::read(again);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zip64Block(plain.entries[i].extra), std::nullopt);
        EXPECT_EQ(plain.rawData(plain.entries[i]), out.rawData(out.entries[i]));
    }
    // The 22-byte end record and a 20-byte locator would put the locator's signature 42 bytes
    // before the end.
    EXPECT_NE(le32(testkit::readAll(again), plain.file->size() - 42), 0x07064b50u);
}

TEST(ZipWrite, ArchivesZipWritesWithZip64FieldsComeOutWithoutThem)
{
    testkit::Scratch s;
    s.file("Song/song.xml", QByteArray("<Song/>\n").repeated(500));
    s.file("notes.txt", "tiny");
    // The option -fz makes zip write ZIP64 fields even for these tiny files, which gives a source
    // that has them without need.
    const auto made = fixtures::runTool("zip", {"-q", "-fz", "made.song", "Song/song.xml", "notes.txt"}, s.path());
    if (!made)
        GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(made->status, 0);
    const Zip zip = Zip::read(s.path("made.song"));
    ASSERT_TRUE(zip64Block(zip.entry("notes.txt").extra));
    zip.write(s.path("kept.song"), {});
    const QByteArray bytes = testkit::readAll(s.path("kept.song"));
    const Zip out = Zip::read(s.path("kept.song"));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zip64Block(out.entries[i].extra), std::nullopt);
        EXPECT_EQ(le16(bytes, out.entries[i].localOffset + 28), 0);
        EXPECT_EQ(out.rawData(out.entries[i]), zip.rawData(zip.entries[i]));
        EXPECT_EQ(out.entries[i].usize, zip.entries[i].usize);
    }
    EXPECT_UNZIP_ACCEPTS(s.path("kept.song"));
}

TEST(ZipWrite, ManyEntriesGetTheZip64EndRecordLongNamesAreRefused)
{
    const Zip zip = Zip::parse(makeZip({{.name = "a", .data = "a"}}));
    // 65,535 entries: the end record's count would read as the ZIP64 marker.
    const ZipAdditions many(65534, {"x", {}});
    // Removing "a" leaves 65,534 entries, the largest count that the 16-bit field can hold without
    // being taken for the marker.
    const QByteArray fits = zip.build({}, many, {"a"});
    EXPECT_NE(le32(fits, fits.size() - 42), 0x07064b50u);
    EXPECT_EQ(le16(fits, fits.size() - 12), 65534);
    testkit::Scratch s;
    const QString path = s.file("many.dawproject", zip.build({}, many));
    const QByteArray bytes = testkit::readAll(path);
    EXPECT_EQ(le32(bytes, bytes.size() - 42), 0x07064b50u);
    EXPECT_EQ(le16(bytes, bytes.size() - 12), 0xFFFF);
    const Zip back = Zip::read(path);
    // The end record says only 0xFFFF, so the count has to come through the ZIP64 end record on
    // reading.
    ASSERT_EQ(back.entries.size(), 65535u);
    EXPECT_EQ(back.entries.back().name(), "x");
    EXPECT_UNZIP_ACCEPTS(path);

    // The name length is a 16-bit field and each "n" is one byte in UTF-8. So 65,536 must be
    // refused, not cut short, and 65,535 is the longest name that passes.
    const QString longName(65536, QLatin1Char('n'));
    EXPECT_EQ(errorOf([&] { zip.build({}, {{longName, "x"}}); }),
              "A file name in the project archive is longer than 65,535 bytes.");
    EXPECT_EQ(Zip::parse(zip.build({}, {{longName.left(65535), "x"}})).entries[1].nameBytes.size(), 65535);
}

namespace {

// Bytes of 181 values: about 7.5 bits each, as audio is to deflate.
QByteArray noise(qsizetype size, quint32 state = 1)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char((state >> 16) % 181);
    }
    return bytes;
}

// Contents handed over in blocks: first a head of `head` bytes, which turns
// into `last` at the end (when given), then blocks of `block` bytes.
class Blocks final : public ZipBlocks {
public:
    Blocks(const QByteArray& contents, qsizetype head, qsizetype block, const QByteArray& last, int& opened,
           qint64 atMost = -1)
        : contents(contents), head(head), block(block), last(last), atMost(atMost)
    {
        // Counts objects made, which is the number of passes over the contents, since each object
        // can be read through once only. The counter must outlive the calls that open one.
        ++opened;
    }
    bool next(QByteArrayView& out) override
    {
        if (at >= contents.size())
            return false;
        // With 5,000 bytes, a head of 44 and blocks of 1,000, the calls give 44, four times 1,000,
        // then 956, then false. The head and block sizes must be at least 1, or the position would
        // not move on.
        const qsizetype n = at == 0 ? std::min(head, contents.size()) : block;
        // The view points into this object's own copy of the contents, so it holds as long as the
        // object does.
        out = QByteArrayView(contents.constData() + at, std::min(n, contents.size() - at));
        at += out.size();
        return true;
    }
    // A null `last` means the head stays as it was handed out. Otherwise the result may differ
    // from the first block in content and even in length.
    QByteArray finalFirst() override { return last.isNull() ? contents.left(head) : last; }
    qint64 sizeAtMost() override { return atMost; }

private:
    QByteArray contents;
    qsizetype head, block;
    QByteArray last;
    qint64 atMost;
    qsizetype at = 0;
};

} // namespace

TEST(ZipWrite, StreamedContentsGiveTheBytesOfContentsInMemory)
{
    // Whatever the size, the way deflate takes the contents, the block sizes
    // or the head the contents end with, the archive written as the contents
    // come is the one build() makes of the final contents held whole.
    const QByteArray text = QByteArray("<Track volume=\"0.5\" pan=\"0\"/>\n").repeated(70000);
    const QByteArray head44(44, 'h');
    // `limit`: the 32-bit limit lowered so that the contents outgrow it (0: as it is).
    struct Case { const char* what; QByteArray contents; qsizetype block; QByteArray last; int opens; qint64 limit = 0; };
    // The number after `last` is the passes expected per entry. A changed head of equal length can
    // be patched in stored blocks, but a longer one shifts what follows, and in compressed text
    // any change calls for a new pass. Outgrowing the limit costs one more, so the last case needs
    // three. The sizes around 65,535 * 20 test the block boundary.
    const Case cases[] = {
        {"small text", text.left(5000), 1000, {}, 1},
        {"noise under 1 MiB", noise(900000), 100000, {}, 1},
        {"noise under 1 MiB, its head changed", noise(900000), 100000, head44, 1},
        {"stored blocks, 20 whole ones", noise(65535 * 20), 65536, {}, 1},
        {"stored blocks, one byte into the 21st", noise(65535 * 20 + 1), 4096, {}, 1},
        {"stored blocks, 3 MiB in odd blocks", noise((3 << 20) + 17), 524287, {}, 1},
        {"stored blocks, the head put right in place", noise(3 << 20), 524288, head44, 1},
        {"stored blocks, a head of another length", noise(3 << 20), 524288, QByteArray(60, 'h'), 2},
        {"compressed text", text, 65536, {}, 1},
        {"compressed text, its head changed", text, 65536, head44, 2},
        {"silence", QByteArray(3 << 20, '\0'), 524288, {}, 1},
        {"small text past the 32-bit limit", text.left(5000), 1000, {}, 1, 1000},
        {"stored blocks past the 32-bit limit", noise(3 << 20), 524288, {}, 2, 2 << 20},
        {"compressed text past the 32-bit limit", text, 65536, {}, 2, 1 << 20},
        {"compressed text past the limit, its head changed", text, 65536, head44, 3, 1 << 20},
    };
    testkit::Scratch s;
    const Zip zip = Zip::parse(makeZip({{.name = "project.xml", .data = "<Project/>"},
                                        {.name = "audio/dup.wav", .data = "old"},
                                        fixtures::deflatedMember("audio/kept.wav", noise(70000, 7))}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit must cover both build() and write() below, or the two archives would differ in
        // their ZIP64 fields. It ends with each round.
        const Zip32Limit limit(c.limit);
        QByteArray contents = c.contents;
        // When `last` has 60 bytes, the final contents are 16 bytes longer than those handed over,
        // so the sizes and the CRC have to follow the final head.
        if (!c.last.isNull())
            contents.replace(0, 44, c.last);   // the head as it finally is
        const QByteArray expected =
            zip.build({{"project.xml", text.left(300)}}, {{"audio/new.wav", contents}, {"audio/dup.wav", contents}});

        int opened = 0;
        // A factory and not a ready object, because the writer may need to start the contents
        // again from the beginning.
        auto open = [&] { return std::make_unique<Blocks>(c.contents, 44, c.block, c.last, opened); };
        const std::vector<ZipStreamed> additions{{"audio/new.wav", open}, {"audio/dup.wav", open}};
        const QString path = s.path(QString::fromUtf8(c.what) + ".dawproject");
        writeNewFile(path, [&](NewFile& out) { zip.write(out, {{"project.xml", text.left(300)}}, additions); });
        EXPECT_EQ(testkit::readAll(path), expected);
        // Each addition and the kept entry of its name, once each, or again when
        // the head or outgrown sizes call for another pass.
        EXPECT_EQ(opened, 3 * c.opens);
    }
    EXPECT_UNZIP_ACCEPTS(s.path("stored blocks, the head put right in place.dawproject"));
    EXPECT_UNZIP_ACCEPTS(s.path("compressed text past the limit, its head changed.dawproject"));

    // Contents that say beforehand they may outgrow 32-bit sizes are written once.
    const Zip32Limit limit(2 << 20);
    const QByteArray contents = noise(3 << 20);
    int opened = 0;
    const std::vector<ZipStreamed> additions{
        {"audio/new.wav", [&] { return std::make_unique<Blocks>(contents, 44, 65536, QByteArray(), opened, 3 << 20); }}};
    const QString path = s.path("known.dawproject");
    writeNewFile(path, [&](NewFile& out) { zip.write(out, {}, additions); });
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(testkit::readAll(path), zip.build({}, {{"audio/new.wav", contents}}));
}

TEST(ZipWrite, AStreamedWriteThatFailsLeavesNothing)
{
    testkit::Scratch s;
    const Zip zip = Zip::parse(makeZip({{.name = "project.xml", .data = "<Project/>"}}));
    int opened = 0;
    const QByteArray contents = noise(3 << 20);
    const std::vector<ZipStreamed> additions{
        {"audio/new.wav", [&] { return std::make_unique<Blocks>(contents, 44, 65536, QByteArray(), opened); }}};
    auto write = [&] { writeNewFile(s.path("out.dawproject"), [&](NewFile& out) { zip.write(out, {}, additions); }); };

    // The contents go in as about 3 MiB of stored blocks, so the failure falls in the middle of
    // the streamed entry.
    failWritesAfterForTesting(1 << 20);   // a full disk part way through
    EXPECT_EQ(errorOf(write), "Cannot write “out.dawproject”: No space left on device");
    // The contents fail to be made.
    const std::vector<ZipStreamed> failing{{"audio/new.wav", []() -> std::unique_ptr<ZipBlocks> {
                                                throw EngineError("Cannot read the audio file “a.wav”.");
                                            }}};
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("out.dawproject"), [&](NewFile& out) { zip.write(out, {}, failing); }); }),
              "Cannot read the audio file “a.wav”.");
    EXPECT_EQ(files(s.path()), QStringList());
    // The same path works now, which shows that the failure setting was used up by the first write
    // and that no earlier attempt left a file to be refused.
    write();
    EXPECT_EQ(Zip::read(s.path("out.dawproject")).data(Zip::read(s.path("out.dawproject")).entry("audio/new.wav")), contents);
}
