#include "DawprojectKit.h"

#include "archive/Zip.h"
#include "formats/dawproject/Xml.h"
#include "AudioFixtures.h"
#include "ZipFixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace dawkit {

QByteArray wav(float peak, float level)
{
    testkit::Scratch s;
    std::vector<float> x(1000, level);
    x[500] = peak;
    fixtures::writeSndfile(s.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, x);
    return testkit::readAll(s.path("a.wav"));
}

QString archive(const testkit::Scratch& s, const QString& name, const QString& xml, const Files& files)
{
    std::vector<fixtures::Member> members{fixtures::deflatedMember("metadata.xml", "<MetaData/>"),
                                          fixtures::deflatedMember("project.xml", xml.toUtf8())};
    for (const auto& [entry, bytes] : files)
        members.push_back(fixtures::deflatedMember(entry, bytes));
    return s.file(name, fixtures::makeZip(members));
}

QString project(const QString& structure, const QString& lanes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project version=\"1.0\">\n  <Structure>\n" + structure +
           "  </Structure>\n  <Arrangement>\n    <Lanes>\n" + lanes + "    </Lanes>\n  </Arrangement>\n</Project>\n";
}

QString track(const QString& id, const QString& name, const QString& channel)
{
    return "    <Track id=\"" + id + "\" name=\"" + name + "\"><Channel id=\"c-" + id + "\">" + channel +
           "</Channel></Track>\n";
}

QString volume(const QString& attributes)
{
    return "<Volume unit=\"linear\" " + attributes + "/>";
}

QString lanes(const QString& track, const QString& clips)
{
    return "      <Lanes track=\"" + track + "\"><Clips>" + clips + "</Clips></Lanes>\n";
}

QString clip(const QString& path, const QString& fileAttributes)
{
    return "<Clip><Audio><File path=\"" + path + "\"" + fileAttributes + "/></Audio></Clip>";
}

std::vector<std::pair<QString, QByteArray>> entries(const QString& path)
{
    const trimly::Zip zip = trimly::Zip::read(path);
    std::vector<std::pair<QString, QByteArray>> out;
    for (const trimly::ZipEntry& e : zip.entries)
        out.emplace_back(e.name(), zip.data(e));
    return out;
}

Sound sound(const QByteArray& bytes)
{
    testkit::Scratch s;
    int channels = 0;
    Sound out;
    const std::vector<float> x = fixtures::readSndfile(s.file("s.wav", bytes), nullptr, &channels, &out.format);
    for (float v : x)
        out.peak = std::max(out.peak, std::abs(v));
    out.frames = channels ? int(x.size()) / channels : 0;
    return out;
}

int differingValues(const QByteArray& before, const QByteArray& after)
{
    using trimly::dawproject::Xml;
    const Xml a = Xml::parse(before);
    const Xml b = Xml::parse(after);
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size())
        return -1;
    int changed = 0;
    qint64 ta = 0, tb = 0;   // where the text after the last value starts
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a.name(i), b.name(i));
        EXPECT_EQ(a.attributeCount(i), b.attributeCount(i));
        if (a.attributeCount(i) != b.attributeCount(i))
            return -1;
        for (int j = 0; j < a.attributeCount(i); ++j) {
            const auto x = a.attributeAt(i, j);
            const auto y = b.attributeAt(i, j);
            EXPECT_EQ(before.mid(ta, x.begin - ta), after.mid(tb, y.begin - tb)) << x.name.toStdString();
            if (before.mid(x.begin, x.end - x.begin) != after.mid(y.begin, y.end - y.begin))
                ++changed;
            ta = x.end;
            tb = y.end;
        }
    }
    EXPECT_EQ(before.mid(ta), after.mid(tb));
    return changed;
}

} // namespace dawkit
