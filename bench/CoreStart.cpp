// The floor for the command line's start: a program linked against QtCore
// alone that turns its arguments into text and prints them, as the command
// line does before it reads anything.
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    std::puts(args.join(QLatin1Char(' ')).toUtf8().constData());
    return 0;
}
