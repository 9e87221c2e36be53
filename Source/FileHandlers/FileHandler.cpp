#include "FileHandlers/FileHandler.h"

#include <exception>
#include <new>
#include <set>

#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/Boundary/FileLocator.h"
#include "FileHandlers/Boundary/MessageCap.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::FileHandlers
{
    FileHandler::~FileHandler() = default;

    void FileHandler::Report(MessageLevel level, const String& text) const
    {
        if (MessageCallback)
            MessageCallback(level, text);
    }

    Ptr<Scenes::TransformObject, 1> FileHandler::Load(const String& path)
    {
        const FileLocator locator(IO::Path::GetDirectoryName(path));
        // The program's own warnings about the files a model reaches outside its folder pass any cap
        // the handler puts on what the file says.
        const auto warnOutside = [this](const String& warning) {
            if (ownWarnings)
                ownWarnings(MessageLevel::Warning, warning);
            else
                Report(MessageLevel::Warning, warning);
        };
        // Every file outside the folder that was read, each once however many names reach it.
        std::set<String> outside;
        // Refers to this call's locals: valid only until the stream Load returns.
        // Every file a model reaches, in the program or in the import worker, passes here: only
        // ordinary files are opened, each once.
        StreamOpener opener = [this, &locator, &outside, &warnOutside](const String& name) -> Ptr<IO::Stream, 1> {
            const FileLocator::Result found = locator.Find(name, fileBudget);
            Ptr<IO::Stream, 1> stream;
            try
            {
                if (!found.Path.IsEmpty())
                    stream = IO::FileStream::OpenNamed(found.Path);
            }
            catch (const std::bad_alloc&)
            {
                throw;
            }
            catch (const std::exception& error)
            {
                Report(MessageLevel::Error, String(error.what()));
                return Ptr<IO::Stream, 1>();
            }
            if (!stream)
            {
                Report(MessageLevel::Warning, u"警告：没有找到文件  \""_s + name + u"\"！");
                return stream;
            }
            // The user must learn that files were read from elsewhere, whatever the model said
            // before: the first ones by name, the rest counted once the load is over, so that a
            // model naming thousands cannot push the rest of the log out.
            if (found.Outside && outside.insert(found.Path).second && outside.size() <= MaxOutsideFilesNamed)
                warnOutside(u"警告：文件位于模型文件夹之外  \""_s + found.Path + u"\"！");
            return stream;
        };
        const auto countTheRest = [&outside, &warnOutside] {
            if (outside.size() > MaxOutsideFilesNamed)
                warnOutside(String::Format(u"警告：另有 {0} 个文件位于模型文件夹之外"_s, outside.size() - MaxOutsideFilesNamed));
        };
        Ptr<IO::Stream, 1> stream = IO::FileStream::Open(path, IO::FileAccess::Read);
        Ptr<Scenes::TransformObject, 1> root;
        try
        {
            root = Load(stream, opener);
        }
        catch (...)
        {
            countTheRest();
            throw;
        }
        countTheRest();
        return root;
    }

    bool FileHandler::Save(const Ptr<IO::Stream, 1>&, const StreamOpener&, const Ptr<Scenes::TransformObject, 1>&)
    {
        return false;
    }

    bool FileHandler::Save(const String& path, const Ptr<Scenes::TransformObject, 1>& object)
    {
        const Type* type = GetType();
        bool savable = false;
        for (const FileFormat& row : AllHandlers())
            savable = savable || (row.HandlerType == type && row.CanSave);
        if (!savable)
            return false;

        const FileLocator locator(IO::Path::GetDirectoryName(path));
        StreamOpener opener = [this, &locator](const String& name) -> Ptr<IO::Stream, 1> {
            const FileLocator::Result found = locator.Find(name);
            if (found.Path.IsEmpty())
            {
                Report(MessageLevel::Warning, u"警告：没有找到文件  \""_s + name + u"\"！");
                return Ptr<IO::Stream, 1>();
            }
            return IO::FileStream::Open(found.Path, IO::FileAccess::Write);
        };
        Ptr<IO::Stream, 1> stream = IO::FileStream::Open(path, IO::FileAccess::Write);
        return Save(stream, opener, object);
    }

    Ptr<FileHandler, 1> FileHandler::CreateFileHandler(const String& extension)
    {
        for (const FileFormat& row : AllHandlers())
        {
            if (row.Extension.Length() != extension.Length() || !row.Extension.Equals(extension, true))
                continue;
            if (!row.HandlerType)
                return Ptr<FileHandler, 1>();
            return Ptr<FileHandler, 1>(row.HandlerType->CreateInstance<FileHandler>());
        }
        return Ptr<FileHandler, 1>();
    }
}
