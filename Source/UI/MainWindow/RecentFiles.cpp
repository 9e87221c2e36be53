/*
 * Copies the recent-file list between memory and QSettings. Load drops empty entries, and Save
 * writes at most MaxStored of them and flushes at once with sync.
 */
#include "UI/MainWindow/RecentFiles.h"

#include <QSettings>

namespace Olvren::UI
{
    bool RecentFiles::Remove(const QString& path) { return files.removeAll(path) > 0; }

    void RecentFiles::AddToFront(const QString& path) { files.prepend(path); }

    void RecentFiles::Load()
    {
        QSettings settings(QStringLiteral("Olvren"), QStringLiteral("OlvrenRender"));
        files = settings.value(QLatin1String(Key)).toStringList();
        files.removeAll(QString());
    }

    void RecentFiles::Save() const
    {
        QSettings settings(QStringLiteral("Olvren"), QStringLiteral("OlvrenRender"));
        settings.setValue(QLatin1String(Key), files.mid(0, MaxStored));
        settings.sync();
    }
}
