#include "Core/Collections/Store.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Volumes/VolHandler.h"
#include "FileHandlers/Volumes/VoxHandler.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using FormatList = const Collections::Array<FileFormat>& (*)();

        // Every handler class, in table order. A new handler adds its Formats here; the first row
        // for an extension wins, so the dedicated readers come before the import library.
        constexpr FormatList Handlers[] = {
            &VoxHandler::Formats,
            &VolHandler::Formats,
            &AssimpHandler::Formats,
        };
    }

    const Collections::Array<FileFormat>& FileHandler::AllHandlers()
    {
        static const Collections::Array<FileFormat> table = [] {
            Collections::Store<FileFormat> rows;
            for (FormatList formats : Handlers)
            {
                const Collections::Array<FileFormat>& own = formats();
                rows.AddRange(own.begin(), own.end());
            }
            return rows.MoveTo();
        }();
        return table;
    }
}
