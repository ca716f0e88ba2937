#include "app/OpenPanel.h"

#include "Engine.h"

#include <QFileDialog>
#include <QFileInfo>

namespace trimly {

namespace {

// Qt's own dialog: native and portal dialogs choose either files or folders,
// never "one of either", and cannot show a message.
class Panel : public QFileDialog {
public:
    Panel()
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFile);
        setWindowTitle(pick(QStringLiteral("Choose a saved and closed project, or a folder of exported audio tracks"),
                            QStringLiteral("Kaydedip kapattığın projeyi ya da dışa aktardığın kanalların klasörünü seç")));
        setLabelText(QFileDialog::Accept, pick(QStringLiteral("Choose"), QStringLiteral("Seç")));
        // A project package is chosen when opened, never browsed into.
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
            if (namesProject(dir))
                take(dir);
        });
    }

    std::optional<QString> chosen;

protected:
    void accept() override
    {
        // Confirming on a folder (or on nothing, in a folder) chooses that folder.
        const QStringList selected = selectedFiles();
        const QString path = selected.isEmpty() ? directory().absolutePath() : selected.first();
        if (QFileInfo(path).isDir())
            return take(path);
        QFileDialog::accept();
        if (result() == QDialog::Accepted && !selected.isEmpty())
            chosen = selected.first();
    }

private:
    void take(const QString& path)
    {
        chosen = path;
        done(QDialog::Accepted);
    }
};

} // namespace

std::optional<QString> runOpenPanel()
{
    Panel panel;
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    return panel.chosen;
}

} // namespace trimly
