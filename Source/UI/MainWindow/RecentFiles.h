#pragma once

#include <QStringList>

namespace Olvren::UI
{
    // The recently opened files, most recent first, kept with QSettings (organisation "Olvren", application
    // "OlvrenRender") under "Recently" as one ordered string list. The list in memory is never trimmed; the
    // stored copy keeps the first MaxStored entries.
    class RecentFiles
    {
    public:
        static constexpr int MaxStored = 11;
        static constexpr const char* Key = "Recently";

        const QStringList& Files() const { return files; }
        // Removes path (exact comparison); true when it was there.
        bool Remove(const QString& path);
        void AddToFront(const QString& path);

        void Load();
        void Save() const;

    private:
        QStringList files;
    };
}
