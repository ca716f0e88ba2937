#include "TestKit.h"

#include "Context.h"
#include "Engine.h"
#include "Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <stdexcept>

namespace testkit {

Scratch::Scratch()
{
    if (!dir.isValid())
        throw std::runtime_error("cannot create a scratch folder");
}

QString Scratch::path(const QString& relative) const
{
    return relative.isEmpty() ? dir.path() : dir.path() + QLatin1Char('/') + relative;
}

QString Scratch::file(const QString& relative, const QByteArray& bytes) const
{
    const QString p = path(relative);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + p.toStdString());
    return p;
}

QString Scratch::folder(const QString& relative) const
{
    const QString p = path(relative);
    QDir().mkpath(p);
    return p;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const trimly::EngineError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("(no error)");
}

QString errorLine(const QString& path, const QString& message)
{
    QString shown = trimly::readable(path);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return "ztrimly: " + shown + ": " + message;
}

Run runTrimly(const QStringList& args, const QStringList& env, int timeoutMs, const QString& workingDirectory)
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    for (const QString& entry : env) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZTRIMLY_BINARY), args);
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "ztrimly did not finish: " << args.join(' ').toStdString();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void copyTree(const QString& source, const QString& destination)
{
    QDir().mkpath(destination);
    const QDir from(source);
    for (const QFileInfo& entry : from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString to = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            copyTree(entry.filePath(), to);
        else
            QFile::copy(entry.filePath(), to);
    }
}

QMap<QString, QByteArray> contentsOf(const QString& path)
{
    QMap<QString, QByteArray> out;
    const QFileInfo info(path);
    if (!info.isDir()) {
        out.insert(QString(), readAll(path));
        return out;
    }
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(QDir(path).relativeFilePath(file), readAll(file));
    }
    return out;
}

void expectSameOneAtATimeAndAtOnce(const QString& project, double target, double folderMax)
{
    trimly::Context one;
    one.threads = 1;
    trimly::Context many;
    many.threads = 4;
    const trimly::Plan a = trimly::analyseProject(project, target, folderMax, one);
    const trimly::Plan b = trimly::analyseProject(project, target, folderMax, many);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (size_t i = 0; i < a.rows.size(); ++i) {
        const trimly::Row& x = a.rows[i];
        const trimly::Row& y = b.rows[i];
        SCOPED_TRACE(x.name.toStdString());
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.uid, y.uid);
        EXPECT_EQ(x.range, y.range);
        EXPECT_EQ(x.skip, y.skip);
        EXPECT_EQ(x.k, y.k);
        EXPECT_EQ(x.peak, y.peak);
        EXPECT_EQ(x.old, y.old);
        EXPECT_EQ(x.fresh, y.fresh);
        EXPECT_EQ(x.limited, y.limited);
    }
    const auto [countA, outA] = trimly::applyProject(project, target, folderMax, one);
    const auto [countB, outB] = trimly::applyProject(project, target, folderMax, many);
    EXPECT_EQ(countA, countB);
    EXPECT_NE(outA, outB);
    EXPECT_EQ(contentsOf(outA), contentsOf(outB));
    for (const QString& out : {outA, outB}) {
        if (QFileInfo(out).isDir())
            QDir(out).removeRecursively();
        else
            QFile::remove(out);
    }
}

const trimly::Row& named(const trimly::Plan& plan, const QString& name)
{
    for (const trimly::Row& r : plan.rows)
        if (r.name == name)
            return r;
    throw std::runtime_error("no row " + name.toStdString());
}

QStringList rowsOf(const trimly::Plan& plan)
{
    QStringList out;
    for (const trimly::Row& r : plan.rows)
        out << r.name + "|" + r.skip.value_or("");
    return out;
}

} // namespace testkit
