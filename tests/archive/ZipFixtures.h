// ZIP archives laid out byte by byte in the tests, so that every field the
// reader and writer look at can be set to what a case needs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace fixtures {

// One member of a hand-made archive. `data` are the bytes stored after the
// local header, as they stand (deflate them first for method 8).
struct Member {
    QByteArray name{};
    QByteArray data{};
    quint16 method = 0;
    std::optional<quint64> usize{};      // default: the size of `data`
    std::optional<quint32> crc{};        // default: the CRC-32 of `data`
    quint16 flags = 0;
    quint16 time = 0x6D2A;               // 13:41:20
    quint16 date = 0x58E5;               // 2024-07-05
    quint16 versionMade = 0x031E;
    quint16 intAttr = 1;
    quint32 extAttr = 0x81A40000;
    QByteArray localExtra{};             // extra field of the local header only
    QByteArray extra{};                  // extra field of the central record
    QByteArray comment{};
    bool descriptor = false;             // flag bit 3: zero sizes in the local header, a data descriptor after the data
    // The sizes (and in the central record the offset) in ZIP64 extra fields
    // put before `localExtra` and `extra`, their 32-bit fields all ones.
    bool zip64 = false;
    qint64 hole = 0;                     // bytes left unwritten before the local header (writeZip)
    qint64 zeros = 0;                    // zero bytes stored after `data`, a hole too (writeZip); no descriptor
};

// The archive: local headers with data, the central directory, the end record
// with `comment`, and before it the ZIP64 end record and locator when `zip64End`
// (the end record's count, directory size and offset then all ones).
QByteArray makeZip(const std::vector<Member>& members, const QByteArray& comment = {}, bool zip64End = false);

// The same written to a new file at `path`, each member's hole left as a
// hole in the file (sparse: archives past 4 GiB take no room). Returns the path.
QString writeZip(const QString& path, const std::vector<Member>& members, bool zip64End = false);

// `data` as raw DEFLATE, and its CRC-32.
QByteArray deflated(const QByteArray& data);
// `data` compressed by zlib itself at `level`, wrapped as `windowBits` says
// (negative: raw DEFLATE; 16 added: gzip).
QByteArray zlibDeflate(const QByteArray& data, int level, int windowBits);
quint32 crcOf(const QByteArray& data);

// Raw DEFLATE of `prefix`, `count` bytes of `pattern` repeated, then
// `suffix`: gigabytes made in moments. After a full flush the compressor
// starts afresh, so every whole block of about a megabyte of the pattern
// gives the same bytes: compressed once, repeated.
QByteArray deflatedRun(const QByteArray& prefix, const QByteArray& pattern, qint64 count, const QByteArray& suffix);
QByteArray deflatedRun(const QByteArray& prefix, char fill, qint64 count, const QByteArray& suffix);

// A deflated member holding `contents`.
Member deflatedMember(const QByteArray& name, const QByteArray& contents);

// Little-endian fields of an archive's bytes.
quint16 le16(const QByteArray& bytes, qint64 at);
quint32 le32(const QByteArray& bytes, qint64 at);

// Runs a standard tool (unzip, zip) with `args` in `folder`; its exit status
// and output (through a pipe), or nothing when the tool is not installed.
struct ToolRun {
    int status = -1;
    QByteArray out;
};
std::optional<ToolRun> runTool(const QString& program, const QStringList& args, const QString& folder);

} // namespace fixtures
