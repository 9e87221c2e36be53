// Opening and importing files on a worker, the recent-file list, and saving the render result.
#include <QFileInfo>
#include <QMimeDatabase>
#include <chrono>

#include "FileHandlers/FileHandler.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "UI/Hierarchy/TransformObjectItem.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/RenderProgress.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/QtString.h"
#include "UI/Windows/Dialogs.h"

namespace Olvren::UI
{
    namespace
    {
        // Source name under which every log line of the loader in this file appears.
        const QString LoaderSource = QStringLiteral("模型加载器");

        // The desktop's description of a file type (the shared MIME database stands in for the registry's
        // file classes); empty when it knows none.
        QString GetDescription(const QString& extension)
        {
            // The extension keeps its leading dot, so ".obj" asks about the name "file.obj",
            // matched by extension alone without reading any file. The default type is what Qt
            // returns when nothing matches, so it counts as unknown, like an invalid one.
            QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + extension, QMimeDatabase::MatchExtension);
            if (!type.isValid() || type.isDefault())
                return QString();
            return type.comment();
        }

        // Walks from node up through its parents until the chain ends, and is true as soon as root
        // is met, including when node is root itself. EndRead uses it to attach an import only
        // while its target still hangs under the current scene's root.
        bool InTree(const Scenes::TransformObject* root, const Scenes::TransformObject* node)
        {
            for (const Scenes::TransformObject* n = node; n; n = n->GetParent())
                if (n == root)
                    return true;
            return false;
        }
    }

    // Builds the open dialog's filter as description|pattern pairs joined by '|'. There is one
    // pair for each format that can load, and an entry covering them all comes first. Two loadable
    // formats .obj and .fbx give "…|*.obj;*.fbx|desc(*.obj)|*.obj|desc(*.fbx)|*.fbx". With none
    // loadable, the result is empty.
    QString MainWindow::MakeFilter()
    {
        QStringList entries, patterns;
        const Collections::Array<FileHandlers::FileFormat>& formats = FileHandlers::FileHandler::AllHandlers();
        for (int32_t i = 0; i < formats.Count(); i++)
        {
            const FileHandlers::FileFormat& format = formats[i];
            if (!format.CanLoad)
                continue;
            QString extension = ToQString(format.Extension);
            QString description = GetDescription(extension);
            // Without a desktop description, the extension names itself: ".obj" loses its dot and
            // is upper-cased to "OBJ" before the fixed suffix.
            if (description.trimmed().isEmpty())
                description = extension.mid(1).toUpper() + QStringLiteral("文件");
            patterns << u'*' + extension;
            entries << description + QStringLiteral("(*") + extension + QStringLiteral(")|*") + extension;
        }
        if (!patterns.isEmpty())
            entries.prepend(QStringLiteral("所有支持的文件类型|") + patterns.join(u';'));
        return entries.join(u'|');
    }

    void MainWindow::OpenCommand()
    {
        // Same refusals as OpenFile, checked before the dialog so the user is not asked for a file
        // that would be turned away. A cancelled dialog gives an empty path, and nothing happens.
        if (IsBusy() || GetStatus() != ViewerStatus::Normal)
            return;
        QString path = Dialogs::Current().OpenFile(this, MakeFilter());
        if (!path.isEmpty())
            OpenFile(path);
    }

    void MainWindow::Open(const QString& path, TransformObjectItem* parent)
    {
        // A null item, or one with no object, makes this a plain open that replaces the scene
        // rather than an import under it.
        Guarded([&]() { OpenFile(path, parent ? parent->Item() : nullptr); });
    }

    // Returns true only when a load worker was started. The load runs on loadWorker, and EndRead,
    // posted back to the interface thread, ends it. Between the two the window stays busy, so
    // further opens and deletes are refused.
    bool MainWindow::OpenFile(const QString& requested, Scenes::TransformObject* parent)
    {
        if (IsBusy() || GetStatus() != ViewerStatus::Normal)
            return false;
        // The recent list must still find the file from another working folder.
        const QString path = requested.isEmpty() ? requested : QFileInfo(requested).absoluteFilePath();
        // The path is removed here and added back at the front only once a load starts. A reopened
        // file therefore moves to the front without a duplicate, and a missing or unsupported path
        // drops out of the list, which is saved below in every case.
        recent.Remove(path);
        bool started = false;
        QFileInfo info(path);
        if (!info.isFile())
        {
            Dialogs::Current().Show(this, QStringLiteral("文件不存在！\r\n%1").arg(path), QStringLiteral("提示"),
                                    QMessageBox::Ok, QMessageBox::Critical);
        }
        else
        {
            // suffix() is the part after the last dot; it is lower-cased and given its dot back,
            // so "Model.OBJ" asks for ".obj". No suffix means no handler and the unsupported
            // message.
            QString extension = info.suffix().isEmpty() ? QString() : u'.' + info.suffix().toLower();
            Ptr<FileHandlers::FileHandler, 1> handler =
                extension.isEmpty() ? Ptr<FileHandlers::FileHandler, 1>()
                                    : FileHandlers::FileHandler::CreateFileHandler(ToOlvrenString(extension));
            if (!handler)
            {
                Dialogs::Current().Show(this, QStringLiteral("不支持该类型的文件！"), QStringLiteral("提示"), QMessageBox::Ok,
                                        QMessageBox::Critical);
            }
            else
            {
                // The callbacks run on whatever thread the handler uses; they only post, and in order.
                handler->MessageCallback = FileHandlers::MessageFunction([this](MessageLevel level, const String& text) {
                    QString copy = ToQString(text);
                    QMetaObject::invokeMethod(this, [this, level, copy]() { AppendLog(level, LoaderSource, copy); },
                                              Qt::QueuedConnection);
                });
                handler->ProgressCallback = FileHandlers::ProgressFunction([this](float fraction, const String& text) {
                    QString copy = ToQString(text);
                    QMetaObject::invokeMethod(
                        this,
                        [this, fraction, copy]() {
                            SetProgress(fraction);
                            SetMessage(FormatLoadProgress(copy, fraction));
                        },
                        Qt::QueuedConnection);
                });
                AppendLog(MessageLevel::Info, LoaderSource,
                          (parent ? QStringLiteral("导入文件 %1") : QStringLiteral("打开文件 %1")).arg(path));
                // Comes before loadWorker is reassigned, because move-assigning to a std::thread
                // that is still joinable calls std::terminate.
                JoinLoad();
                loadingHandler = handler;
                String file = ToOlvrenString(path);
                // handler is captured by value, and the lambda is mutable, so the worker can drop
                // its own reference once Load returns and before it posts anything back.
                loadWorker = std::thread([this, handler, file, parent]() mutable {
                    auto start = std::chrono::steady_clock::now();
                    Ptr<Scenes::TransformObject, 1> result;
                    QString error;
                    try
                    {
                        // Every exception stops here and becomes error text; one escaping a
                        // std::thread function would call std::terminate.
                        result = handler->Load(file);
                    }
                    catch (const std::exception& e)
                    {
                        error = QString::fromUtf8(e.what());
                    }
                    catch (...)
                    {
                        error = QStringLiteral("未知错误");
                    }
                    handler = nullptr;
                    if (result)
                    {
                        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                        QString done = QStringLiteral("加载文件完成，耗时 %1毫秒").arg(ms.count());
                        QMetaObject::invokeMethod(this, [this, done]() { AppendLog(MessageLevel::Info, LoaderSource, done); },
                                                  Qt::QueuedConnection);
                    }
                    // Posted in every case, so EndRead always clears the busy state. It leaves
                    // this thread after the timing line, so it arrives after it.
                    QMetaObject::invokeMethod(
                        this, [this, parent, error, result]() { EndRead(parent, error, result); }, Qt::QueuedConnection);
                });
                recent.AddToFront(path);
                SetIsBusy(true);
                started = true;
            }
        }
        recent.Save();
        RebuildRecentMenu();
        UpdateCommands();
        return started;
    }

    // Runs on the interface thread as the worker's last post. An open resets the viewer, which
    // gives the scene an empty root, then puts the result under that root and frames it. An import
    // attaches the result under parent only while parent is still in the scene, and any other case
    // logs failure.
    void MainWindow::EndRead(Scenes::TransformObject* parent, const QString& error, Ptr<Scenes::TransformObject, 1> result)
    {
        // The worker posted this as its last step, so the join waits at most for the thread to
        // return.
        JoinLoad();
        loadingHandler = nullptr;
        SetIsBusy(false);
        try
        {
            if (!error.isEmpty())
                AppendLog(MessageLevel::Error, LoaderSource, error);
            // A load can fail with no exception, giving a null result alone, and then only this
            // line is logged. A thrown error logs both lines.
            if (!result)
                AppendLog(MessageLevel::Error, LoaderSource, parent ? QStringLiteral("导入文件失败") : QStringLiteral("打开文件失败"));
            else if (!parent)
            {
                viewer->Reset();
                ForgetCameraOutsideScene();
                Scene()->root->AddChild(result);
                viewer->AdjustCamera(Scene()->root.Get());
                OnSceneChanged();
                viewer->SetSelected(result.Get());
            }
            else if (Scene() && InTree(Scene()->root.Get(), parent))
            {
                parent->AddChild(result);
                OnSceneChanged();
                viewer->SetSelected(result.Get());
            }
            else
                AppendLog(MessageLevel::Error, LoaderSource, QStringLiteral("导入文件失败"));
        }
        catch (const std::exception& e)
        {
            ShowException(QString::fromUtf8(e.what()));
        }
        UpdateCommands();
        // With closeWhenIdle set, the window closes once the load has ended. The close is queued,
        // so it runs after this handler returns.
        if (closeWhenIdle)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }

    void MainWindow::SaveCommand()
    {
        Scenes::Image* image = viewer->GetImage();
        if (GetStatus() != ViewerStatus::EndRendering || !image)
            return;
        QString name = Scene() && Scene()->root ? ToQString(Scene()->root->name) : QString();
        QString path = Dialogs::Current().SaveFile(
            this,
            QStringLiteral("高动态图片(*.exr)|*.exr|高动态图片(*.hdr)|*.hdr|可移植网络图形文件(PNG)|*.png|JPEG文件|*.jpg|位图文件|*.bmp|TGA文件|*.tga"),
            QStringLiteral(".exr"), name);
        if (path.isEmpty())
            return;
        bool saved = false;
        QString reason;
        // A false return and an exception both count as failure; only an exception supplies the
        // reason appended below the path.
        try
        {
            saved = image->Save(ToOlvrenString(path));
        }
        catch (const std::exception& e)
        {
            reason = QString::fromUtf8(e.what());
        }
        // The render stays on display either way, so the user can try another place.
        if (!saved)
        {
            QString text = QStringLiteral("保存图片失败！\r\n%1").arg(path);
            if (!reason.isEmpty())
                text += QStringLiteral("\r\n\r\n") + reason;
            AppendLog(MessageLevel::Error, QStringLiteral("OlvrenRender"), text);
            Dialogs::Current().Show(this, text, QStringLiteral("提示"), QMessageBox::Ok, QMessageBox::Critical);
        }
        else
            AppendLog(MessageLevel::Info, QStringLiteral("OlvrenRender"), QStringLiteral("图片已保存 %1").arg(path));
    }
}
