// The routed commands that act on an editor named by its caller: the texture-slot buttons and Select.
#include <QMetaProperty>
#include <QVariant>
#include <exception>
#include "FileHandlers/ImageWorker.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "UI/Editors/EditorHost.h"
#include "UI/QtString.h"
#include "UI/Editors/TextureEditor.h"

namespace Olvren::UI
{
    namespace
    {
        // The property of parameter named by the tag of source, when it takes a TextureImage.
        QMetaProperty SlotProperty(const QObject* source, const QObject* parameter)
        {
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
        QString path = ChooseOpenFile(QStringLiteral("纹理图片|*.exr;*.hdr;*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.dds"));
        if (path.isEmpty())
            return;
        Ptr<Scenes::Image, 1> image;
        String problem;
        try
        {
            const FileHandlers::ImageResult read = FileHandlers::ReadImageFile(ToOlvrenString(path), true);
            image = read.image;
            problem = FileHandlers::ImageProblem(read, ToOlvrenString(path));
        }
        catch (const std::exception&)
        {
            // A file the image code cannot take is an unknown format to the user.
        }
        if (!image)
        {
            ShowError(problem.Length() > 0 ? ToQString(problem) : QStringLiteral("未知的纹理文件格式！\r\n\r\n") + path,
                      QStringLiteral("打开文件失败"));
            return;
        }
        try
        {
            property.write(parameter, QVariant::fromValue(TextureImage{image, true}));
        }
        catch (const std::exception& e)
        {
            ShowError(QString::fromUtf8(e.what()) + QStringLiteral("\r\n\r\n") + path, QStringLiteral("设置纹理失败"));
        }
    }

    bool EditorHost::CanClearTexture(const QObject* source, const QObject* parameter) const
    {
        QMetaProperty property = SlotProperty(source, parameter);
        return property.isValid() && property.read(parameter).value<TextureImage>().present;
    }

    void EditorHost::ClearTextureCommand(const QObject* source, QObject* parameter)
    {
        if (!CanClearTexture(source, parameter))
            return;
        try
        {
            SlotProperty(source, parameter).write(parameter, QVariant::fromValue(TextureImage()));
        }
        catch (const std::exception& e)
        {
            ShowError(QString::fromUtf8(e.what()), QStringLiteral("设置纹理失败"));
        }
    }

    bool EditorHost::CanSelect(const QVariant& parameter)
    {
        return parameter.metaType() == QMetaType::fromType<void*>() && parameter.value<void*>() != nullptr;
    }

    void EditorHost::SelectCommand(const QVariant& parameter)
    {
        if (CanSelect(parameter))
            SetSelected(static_cast<Scenes::TransformObject*>(parameter.value<void*>()));
    }
}
