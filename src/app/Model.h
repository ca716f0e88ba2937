// The one state object behind the window. Views read its fields and redraw on
// `changed`; every user action goes through one of its operations. Engine
// work runs on a background thread; results are applied on the UI thread.
#pragma once

#include "Engine.h"
#include "app/OpenPanel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace trimly {

enum class Filter { all, ready, limit, skipped };

// Whether `row` belongs to the filter's list.
bool matches(Filter filter, const Row& row);

class Model : public QObject {
    Q_OBJECT
public:
    explicit Model(QObject* parent = nullptr);

    // Fields, read on the UI thread. Setters that exist notify `changed`.
    std::optional<QString> path;
    int target = -12;
    std::vector<Row> rows;
    Filter filter = Filter::all;
    bool busy = false;
    std::optional<QString> error;
    std::optional<QString> output;
    int count = 0;
    std::optional<Kind> kindNow;
    int folderMax = 6;
    bool guide = false;

    // Asks for a project file or a folder of tracks with the open panel,
    // then loads it.
    void choose(Choice what);
    void load(const QString& path);
    void analyse();
    void setTarget(int n);
    void setFolderMax(int n);
    void apply();
    void setFilter(Filter f);
    void setGuide(bool shown);

    // The open panel; replaceable so tests never block on a dialog.
    std::function<std::optional<QString>(Choice)> chooser;

signals:
    void changed();

private:
    struct Job {
        QString path;
        double target;
        double folderMax;
    };
    Job begin();   // starts a background job: busy, last error and output cleared
    void change(int& field, int n);
    void finishAnalysis(std::vector<Row> rows, std::optional<QString> error);
    void finishApply(int count, QString output, std::optional<QString> error);
};

} // namespace trimly
