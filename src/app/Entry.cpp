#include "app/Entry.h"

#include "app/Application.h"
#include "Paths.h"

extern "C" [[gnu::visibility("default")]] int ztrimly_run_window(int* argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < *argc; ++i)
        args << trimly::pathFromBytes(QByteArrayView(argv[i]));   // paths keep their bytes
    return trimly::runApplication(*argc, argv, args);
}
