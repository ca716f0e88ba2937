// Paths between the file system's bytes and the engine's UTF-16 text.
//
// Linux file names are bytes, not text: archives made on Windows leave names in
// Windows-1254 or -1252 on disk. A name's bytes that are not UTF-8 travel in a
// QString as lone surrogates U+DC80..U+DCFF, one per byte, so every path goes
// back to the file system with exactly the bytes it came with. `readable`
// turns such text into something a person can read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace trimly {

// Bytes from the file system (a name, a path, an argument) as text, losslessly.
QString pathFromBytes(QByteArrayView bytes);

// The original bytes of a path made by pathFromBytes (or of any UTF-16 text).
QByteArray pathBytes(const QString& path);

// Text fit to show: bytes that were not UTF-8 appear as the characters of the
// user's older Windows code page (1254 for Turkish, 1252 otherwise).
QString readable(const QString& text);

// The path as the file system resolves it, without "." and ".." components,
// repeated or trailing slashes; relative paths are made absolute against the
// working folder. A ".." after a symbolic link goes up from the link's target,
// as the system would.
QString cleanPath(const QString& path);

// The last component of a path ("/a/b.rpp" gives "b.rpp"); the path itself
// when it has none.
QString lastComponent(const QString& path);

// The folder a path lies in ("/a/b.rpp" gives "/a"; "b.rpp" gives ".").
QString parentOf(const QString& path);

// The text after the last dot of the last path component; empty when none.
QString extensionOf(const QString& path);

// What lies at a path, links followed (`link` tells whether the path itself is
// a symbolic link, also a dangling one). A path holding a NUL names nothing.
struct FileStatus {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    bool link = false;
};
FileStatus statusOf(const QString& path);

} // namespace trimly
