// The routed commands that act on an editor named by its caller (the texture-slot buttons and Select),
// and the decoding of the images they load.
#include <QMetaProperty>
#include <QPointer>
#include <QVariant>
#include <exception>
#include "FileHandlers/Boundary/ImageWorker.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/QtString.h"
#include "UI/Editors/TextureEditor.h"

namespace Olvren::UI
{
    namespace
    {
        // The property of parameter named by the tag of source, when it takes a TextureImage.
        QMetaProperty SlotProperty(const QObject* source, const QObject* parameter)
        {
            // Any missing piece gives an invalid property: a null object, an empty or absent
            // "tag", a name that parameter lacks, or a property that is not a writable
            // TextureImage. Callers test isValid before reading or writing.
            if (!source || !parameter)
                return QMetaProperty();
            QByteArray name = source->property("tag").toByteArray();
            if (name.isEmpty())
                return QMetaProperty();
            const QMetaObject* meta = parameter->metaObject();
            int index = meta->indexOfProperty(name.constData());
            if (index < 0)
                return QMetaProperty();
            QMetaProperty property = meta->property(index);
            if (property.metaType() != QMetaType::fromType<TextureImage>() || !property.isWritable())
                return QMetaProperty();
            return property;
        }
    }

    // Both objects are ignored: the button is enabled whenever no file loads or image decodes, and
    // the target slot is checked only when the command runs.
    bool EditorHost::CanTexture(const QObject*, const QObject*) const
    {
        return !IsBusy();
    }

    void EditorHost::TextureCommand(const QObject* source, QObject* parameter)
    {
        if (!CanTexture(source, parameter))
            return;
        QMetaProperty property = SlotProperty(source, parameter);
        if (!property.isValid())
            return;
        // Cancelling the file dialog ends the command with nothing changed.
        QString path = ChooseOpenFile(TextureFilter());
        if (path.isEmpty())
            return;
        // The assignment happens later, on the interface thread, so the target is watched by a
        // QPointer; if it was destroyed meanwhile, the image is dropped.
        QPointer<QObject> target(parameter);
        std::shared_ptr<void> keep;
        // A texture-slot editor hands out a keep-alive handle, which the callback holds until the
        // image is assigned or the callback is dropped.
        if (auto* slot = qobject_cast<TextureEditor*>(parameter))
            keep = slot->KeepAlive();
        LoadTexture(path, [target, keep, property](const Ptr<Scenes::Image, 1>& image) {
            if (target)
                property.write(target.data(), QVariant::fromValue(TextureImage{image, true}));
        });
    }

    bool EditorHost::LoadTexture(const QString& path, std::function<void(const Ptr<Scenes::Image, 1>&)> assign)
    {
        if (!decoder)
            decoder = std::make_unique<ImageDecoder>();
        // The result is filled on the worker thread and read by the finish callback, which runs
        // only after the decoder has joined that thread.
        auto read = std::make_shared<FileHandlers::ImageResult>();
        const String file = ToOlvrenString(path);
        // The first lambda runs on the decoder's thread; the second runs later on the interface
        // thread through the decoder's queued call.
        const bool started = decoder->Start(
            [read, file](FileHandlers::ImageWorker& worker) { *read = worker.Read(FileHandlers::ImageForWorker(file, true)); },
            [this, read, path, assign = std::move(assign)]() {
                // Raised before any early return, so listeners see the decode end on every path,
                // just as they saw it start.
                DecodingChanged();
                if (!read->image)
                {
                    AppendLog(MessageLevel::Warning, QStringLiteral("OlvrenRender"), QStringLiteral("加载纹理 %1 失败！").arg(path));
                    // A cancelled read is only logged; every other failure is also shown to the
                    // user.
                    if (read->outcome == FileHandlers::ImageOutcome::Cancelled)
                        return;
                    // A file the image code cannot take is an unknown format to the user.
                    const String problem = FileHandlers::ImageProblem(*read, ToOlvrenString(path));
                    // The log keeps the reason (for a worker that ended, its signal) after the box is gone.
                    if (problem.Length() > 0)
                        AppendLog(MessageLevel::Error, QStringLiteral("OlvrenRender"), ToQString(problem));
                    // When ImageProblem gives no text, the box falls back to a generic
                    // unknown-format message followed by the path.
                    ShowError(problem.Length() > 0 ? ToQString(problem) : QStringLiteral("未知的纹理文件格式！\r\n\r\n") + path,
                              QStringLiteral("打开文件失败"));
                    return;
                }
                // An exception from assign is shown together with the path, rather than escaping
                // the queued call into the event loop.
                try
                {
                    assign(read->image);
                }
                catch (const std::exception& e)
                {
                    ShowError(QString::fromUtf8(e.what()) + QStringLiteral("\r\n\r\n") + path, QStringLiteral("设置纹理失败"));
                }
            });
        // Raised only for a run that really started, pairing with the call at the top of the
        // finish callback.
        if (started)
            DecodingChanged();
        return started;
    }

    bool EditorHost::IsDecoding() const
    {
        return decoder && decoder->Running();
    }

    void EditorHost::CancelDecode()
    {
        if (decoder)
            decoder->Cancel();
    }

    void EditorHost::StopDecoding()
    {
        if (decoder)
            decoder->Stop();
    }

    bool EditorHost::CanClearTexture(const QObject* source, const QObject* parameter) const
    {
        QMetaProperty property = SlotProperty(source, parameter);
        // Enabled only when the slot currently holds a texture, so an empty slot cannot be cleared
        // again.
        return property.isValid() && property.read(parameter).value<TextureImage>().present;
    }

    void EditorHost::ClearTextureCommand(const QObject* source, QObject* parameter)
    {
        if (!CanClearTexture(source, parameter))
            return;
        try
        {
            // The property is looked up again here; a default-constructed TextureImage is the
            // empty value.
            SlotProperty(source, parameter).write(parameter, QVariant::fromValue(TextureImage()));
        }
        catch (const std::exception& e)
        {
            ShowError(QString::fromUtf8(e.what()), QStringLiteral("设置纹理失败"));
        }
    }

    bool EditorHost::CanSelect(const QVariant& parameter)
    {
        // Only a QVariant that stores exactly a void* counts; a pointer stored under any other
        // type is refused.
        return parameter.metaType() == QMetaType::fromType<void*>() && parameter.value<void*>() != nullptr;
    }

    void EditorHost::SelectCommand(const QVariant& parameter)
    {
        if (CanSelect(parameter))
            SetSelected(static_cast<Scenes::TransformObject*>(parameter.value<void*>()));
    }
}
