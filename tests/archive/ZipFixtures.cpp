#include "ZipFixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <stdexcept>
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

QByteArray makeZip(const std::vector<Member>& members, const QByteArray& comment)
{
    QByteArray body, central;
    for (const Member& m : members) {
        const quint32 offset = quint32(body.size());
        const quint32 crc = m.crc.value_or(crcOf(m.data));
        const quint32 usize = m.usize.value_or(quint32(m.data.size()));
        const quint16 flags = m.flags | (m.descriptor ? 8 : 0);
        add32(body, 0x04034b50);
        add16(body, 20);
        add16(body, flags);
        add16(body, m.method);
        add16(body, m.time);
        add16(body, m.date);
        add32(body, m.descriptor ? 0 : crc);
        add32(body, m.descriptor ? 0 : quint32(m.data.size()));
        add32(body, m.descriptor ? 0 : usize);
        add16(body, quint32(m.name.size()));
        add16(body, quint32(m.localExtra.size()));
        body.append(m.name).append(m.localExtra).append(m.data);
        if (m.descriptor) {
            add32(body, 0x08074b50);
            add32(body, crc);
            add32(body, quint32(m.data.size()));
            add32(body, usize);
        }
        add32(central, 0x02014b50);
        add16(central, m.versionMade);
        add16(central, 20);
        add16(central, flags);
        add16(central, m.method);
        add16(central, m.time);
        add16(central, m.date);
        add32(central, crc);
        add32(central, quint32(m.data.size()));
        add32(central, usize);
        add16(central, quint32(m.name.size()));
        add16(central, quint32(m.extra.size()));
        add16(central, quint32(m.comment.size()));
        add16(central, 0);
        add16(central, m.intAttr);
        add32(central, m.extAttr);
        add32(central, offset);
        central.append(m.name).append(m.extra).append(m.comment);
    }
    const quint32 centralOffset = quint32(body.size());
    body.append(central);
    add32(body, 0x06054b50);
    add16(body, 0);
    add16(body, 0);
    add16(body, quint32(members.size()));
    add16(body, quint32(members.size()));
    add32(body, quint32(central.size()));
    add32(body, centralOffset);
    add16(body, quint32(comment.size()));
    body.append(comment);
    return body;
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
