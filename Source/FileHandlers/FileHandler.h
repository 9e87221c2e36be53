#pragma once

#include "Core/Collections/Array.h"
#include "Core/Function.h"
#include "Core/IO/Stream.h"
#include "Core/MessageLevel.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/FileFormat.h"
#include "FileHandlers/Wire/LoadCallbacks.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::FileHandlers
{
    class LoadBudget;

    // Turns a file into a new, detached tree of scene nodes. A handler is made for one file: the
    // client sets the callbacks, calls Load once and releases the handler. Whatever goes wrong
    // without stopping the load is reported through MessageCallback; a handler that cannot build
    // a tree returns an empty pointer.
    class FileHandler : public Object
    {
        OLVREN_OBJECT(FileHandler, Object, 0)

    public:
        FileHandler() = default;
        ~FileHandler() override;

        // Reads the main file from stream; every other file is reached through opener only.
        virtual Ptr<Scenes::TransformObject, 1> Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener) = 0;
        // Opens path (raising when it cannot be opened) and loads it with an opener that finds the
        // files it names next to it.
        virtual Ptr<Scenes::TransformObject, 1> Load(const String& path);

        virtual bool Save(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener, const Ptr<Scenes::TransformObject, 1>& object);
        // False without touching the file when no format of this handler can be saved.
        virtual bool Save(const String& path, const Ptr<Scenes::TransformObject, 1>& object);

        // Vox rows, then Vol rows, then the import library's rows; made once, kept until exit.
        static const Collections::Array<FileFormat>& AllHandlers();
        // A new handler for extension (with its dot, any case), or empty when no row matches.
        static Ptr<FileHandler, 1> CreateFileHandler(const String& extension);

        // The format rows of handler class H, one per extension, loadable and not savable.
        template <class H>
        static Collections::Array<FileFormat> MakeFormats(std::initializer_list<const char16_t*> extensions)
        {
            Collections::Array<FileFormat> rows(static_cast<int32_t>(extensions.size()));
            int32_t i = 0;
            for (const char16_t* extension : extensions)
                rows[i++] = FileFormat{String(extension), H::ClassType(), true, false};
            return rows;
        }

        ProgressFunction ProgressCallback;
        MessageFunction MessageCallback;

    protected:
        void Report(MessageLevel level, const String& text) const;

        // Set by a handler while its load runs, for the files its model names (Load(path)): the
        // program's own warning that a file it serves lies outside the model's folder goes to
        // ownWarnings when set, past any cap the load puts on MessageCallback for what the file
        // says; the folder listings kept to find them are charged to fileBudget.
        MessageFunction ownWarnings;
        LoadBudget* fileBudget = nullptr;
    };
}
