#include "ZipFixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace fixtures {

namespace {

void add16(QByteArray& out, quint32 v)
{
    char b[2];
    qToLittleEndian(quint16(v), b);
    out.append(b, 2);
}

void add32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray deflated(const QByteArray& data)
{
    return zlibDeflate(data, 9, -MAX_WBITS);
}

QByteArray zlibDeflate(const QByteArray& data, int level, int windowBits)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

QByteArray deflatedRun(const QByteArray& prefix, const QByteArray& pattern, qint64 count, const QByteArray& suffix)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<char> buffer(1 << 20);
    auto feed = [&](const QByteArray& data, int flush) {
        QByteArray out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
        return out;
    };
    QByteArray out = feed(prefix, Z_FULL_FLUSH);
    const QByteArray block = pattern.repeated(std::max<qsizetype>(1, (1 << 20) / pattern.size()));
    qint64 left = count;
    if (left >= block.size()) {
        const QByteArray once = feed(block, Z_FULL_FLUSH);
        for (; left >= block.size(); left -= block.size())
            out += once;
    }
    out += feed(block.left(left) + suffix, Z_FINISH);
    deflateEnd(&z);
    return out;
}

QByteArray deflatedRun(const QByteArray& prefix, char fill, qint64 count, const QByteArray& suffix)
{
    return deflatedRun(prefix, QByteArray(1, fill), count, suffix);
}

Member deflatedMember(const QByteArray& name, const QByteArray& contents)
{
    Member m;
    m.name = name;
    m.data = deflated(contents);
    m.method = 8;
    m.usize = quint32(contents.size());
    m.crc = crcOf(contents);
    return m;
}

namespace {

void add64(QByteArray& out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

// The archive's bytes in pieces, each at its offset in the file.
struct Piece {
    qint64 at;
    QByteArray bytes;
};

// The CRC-32 of `data` and `zeros` zero bytes after it.
quint32 crcWithZeros(const QByteArray& data, qint64 zeros)
{
    uLong crc = crcOf(data);
    const QByteArray block(1 << 20, '\0');
    const uLong blockCrc = crcOf(block);
    for (; zeros >= block.size(); zeros -= block.size())
        crc = crc32_combine(crc, blockCrc, block.size());
    return quint32(crc32_combine(crc, crcOf(block.left(zeros)), zeros));
}

std::vector<Piece> pieces(const std::vector<Member>& members, const QByteArray& comment, bool zip64End)
{
    std::vector<Piece> out;
    QByteArray central;
    qint64 at = 0;
    for (const Member& m : members) {
        at += m.hole;
        const qint64 offset = at;
        QByteArray body;
        const quint32 crc = m.crc.value_or(crcWithZeros(m.data, m.zeros));
        const quint64 usize = m.usize.value_or(quint64(m.data.size() + m.zeros));
        const quint64 csize = quint64(m.data.size() + m.zeros);
        const quint16 flags = m.flags | (m.descriptor ? 8 : 0);
        QByteArray localExtra, extra;
        if (m.zip64) {
            add16(localExtra, 1);
            add16(localExtra, 16);
            add64(localExtra, usize);
            add64(localExtra, csize);
            add16(extra, 1);
            add16(extra, 24);
            add64(extra, usize);
            add64(extra, csize);
            add64(extra, quint64(offset));
        }
        localExtra += m.localExtra;
        extra += m.extra;
        auto size32 = [&](quint64 v) { return m.zip64 ? 0xFFFFFFFFu : quint32(v); };
        add32(body, 0x04034b50);
        add16(body, m.zip64 ? 45 : 20);
        add16(body, flags);
        add16(body, m.method);
        add16(body, m.time);
        add16(body, m.date);
        add32(body, m.descriptor ? 0 : crc);
        add32(body, m.descriptor ? 0 : size32(csize));
        add32(body, m.descriptor ? 0 : size32(usize));
        add16(body, quint32(m.name.size()));
        add16(body, quint32(localExtra.size()));
        body.append(m.name).append(localExtra).append(m.data);
        if (m.descriptor) {
            add32(body, 0x08074b50);
            add32(body, crc);
            add32(body, quint32(csize));
            add32(body, quint32(usize));
        }
        add32(central, 0x02014b50);
        add16(central, m.versionMade);
        add16(central, m.zip64 ? 45 : 20);
        add16(central, flags);
        add16(central, m.method);
        add16(central, m.time);
        add16(central, m.date);
        add32(central, crc);
        add32(central, size32(csize));
        add32(central, size32(usize));
        add16(central, quint32(m.name.size()));
        add16(central, quint32(extra.size()));
        add16(central, quint32(m.comment.size()));
        add16(central, 0);
        add16(central, m.intAttr);
        add32(central, m.extAttr);
        add32(central, m.zip64 ? 0xFFFFFFFFu : quint32(offset));
        central.append(m.name).append(extra).append(m.comment);
        out.push_back({offset, body});
        at += body.size() + m.zeros;
    }
    const qint64 centralOffset = at;
    QByteArray end = central;
    if (zip64End) {
        add32(end, 0x06064b50);
        add64(end, 44);
        add16(end, 45);
        add16(end, 45);
        add32(end, 0);
        add32(end, 0);
        add64(end, members.size());
        add64(end, members.size());
        add64(end, quint64(central.size()));
        add64(end, quint64(centralOffset));
        add32(end, 0x07064b50);
        add32(end, 0);
        add64(end, quint64(centralOffset + central.size()));
        add32(end, 1);
    }
    add32(end, 0x06054b50);
    add16(end, 0);
    add16(end, 0);
    add16(end, zip64End ? 0xFFFF : quint32(members.size()));
    add16(end, zip64End ? 0xFFFF : quint32(members.size()));
    add32(end, zip64End ? 0xFFFFFFFFu : quint32(central.size()));
    add32(end, zip64End ? 0xFFFFFFFFu : quint32(centralOffset));
    add16(end, quint32(comment.size()));
    end.append(comment);
    out.push_back({centralOffset, end});
    return out;
}

} // namespace

QByteArray makeZip(const std::vector<Member>& members, const QByteArray& comment, bool zip64End)
{
    QByteArray bytes;
    for (const Piece& p : pieces(members, comment, zip64End)) {
        bytes.append(QByteArray(p.at - bytes.size(), '\0'));
        bytes.append(p.bytes);
    }
    return bytes;
}

QString writeZip(const QString& path, const std::vector<Member>& members, bool zip64End)
{
    QFile file(path);
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        throw std::runtime_error("cannot create " + path.toStdString());
    const std::vector<Piece> all = pieces(members, {}, zip64End);
    for (const Piece& p : all)
        if (!file.seek(p.at) || file.write(p.bytes) != p.bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

quint16 le16(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray& bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

std::optional<ToolRun> runTool(const QString& program, const QStringList& args, const QString& folder)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(path, args);
    if (!process.waitForFinished(60000))
        throw std::runtime_error("tool did not finish: " + program.toStdString());
    return ToolRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

} // namespace fixtures
