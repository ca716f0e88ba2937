// Audio found by name where a project keeps it. Projects move between
// computers as folders (an archive, a repository, a backup disk), and the
// paths they state then lead nowhere; the DAWs themselves look for a missing
// file by its name in the project's folder. So does this.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace trimly {

// The file name a stated path ends in, whatever computer wrote it: Windows
// paths count by the part after their last backslash too.
QString fileNameOf(const QString& statedPath);

// Finds files by name under a few folders, each searched to a depth of its
// own (0: its own files only). The folders are listed once, on the first
// search; links to folders are not followed, hidden folders are skipped, and
// the walk stops at a bound on the entries it lists, so that a project beside
// a large tree stays quick.
class NameSearch {
public:
    struct Root {
        QString folder;
        int depth = 0;
    };
    explicit NameSearch(std::vector<Root> roots) : roots(std::move(roots)) {}

    // The one file of that name (and of that size in bytes, when `size` is
    // given), or none when there is none or more than one: a guess between
    // two files could take the wrong audio.
    std::optional<QString> find(const QString& name, std::optional<qint64> size = std::nullopt);

private:
    void walk(const QString& folder, int depth);

    std::vector<Root> roots;
    bool listed = false;
    qint64 budget = 100000;   // entries listed at most
    QMultiHash<QString, QString> files;   // name -> path
};

} // namespace trimly
