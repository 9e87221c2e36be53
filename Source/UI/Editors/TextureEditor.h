#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <QColor>
#include <QImage>
#include <QVariant>
#include "Core/Ptr.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/Texture.h"
#include "UI/Editors/Editor.h"

namespace Olvren::UI
{
    // A refusal that the interface shows as its text.
    class EditorError : public std::runtime_error
    {
    public:
        explicit EditorError(const QString& text) : std::runtime_error(text.toStdString()) {}
    };

    // The owner of texture fields: stores a new texture into the field a slot names and tells the
    // preview when the content changed.
    class ITextureContainer
    {
    public:
        virtual ~ITextureContainer() = default;
        virtual Viewers::SceneManager* GetSceneManager() = 0;
        // Stores texture into the field named by identity and returns what was stored. May raise
        // EditorError, leaving the field as it was.
        virtual Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& texture) = 0;
        virtual void NotifyTextureChanged() = 0;
    };

    enum class TextureType : int32_t
    {
        None = 0,
        Unknown = 1,
        Combine = 2,
        Color = 3,
        Image = 4,
        Function = 5,
    };

    class TextureEditor;
    using TextureEditorList = QList<std::shared_ptr<TextureEditor>>;

    // The value of a slot's "Texture" property, which the "Texture" and "ClearTexture" buttons write by
    // name: an image makes the slot an image texture over it, no image empties the slot. Read back,
    // present tells whether the slot holds any texture.
    struct TextureImage
    {
        Ptr<Scenes::Image, 1> image;
        bool present = false;
    };

    // One texture field shown as a slot: its name, a compact view of the content, the texture
    // commands and, for a combined texture, slots for its children.
    class TextureEditor : public Editor, public ITextureContainer
    {
        Q_OBJECT
        Q_PROPERTY(int Type READ TypeValue)
        Q_PROPERTY(QVariant Content READ Content WRITE SetContent)
        Q_PROPERTY(QString TypeName READ TypeName)
        Q_PROPERTY(Olvren::UI::TextureImage Texture READ TextureValue WRITE SetTextureValue)
    public:
        // parentOwner keeps the container alive when it is another slot.
        TextureEditor(ITextureContainer* parent, const QString& name, uintptr_t identity, Scenes::Texture<2>* texture,
                      std::shared_ptr<void> parentOwner = nullptr);

        Scenes::Texture<2>* Texture() const { return texture; }
        // Replaces what the slot shows (the field itself is not touched).
        void SetTextureView(Scenes::Texture<2>* value);
        TextureType Type() const { return type; }
        int TypeValue() const { return static_cast<int>(type); }
        QString TypeName() const;
        QString Name() const override { return name; }
        uintptr_t Identity() const { return identity; }
        QVariant Content() const;
        void SetContent(const QVariant& value);
        TextureEditorList Children();
        CommandList Commands() override;
        // The compact view of the slot: a text, a colour picker or a preview image.
        QWidget* CreatePanel(QWidget* parent) override;

        // Stores texture through the container; raises EditorError when the container refuses it.
        void SetTexture(const Ptr<Scenes::Texture<2>, 1>& value);
        TextureImage TextureValue() const;
        // Raises EditorError when the container refuses the image texture.
        void SetTextureValue(const TextureImage& value);
        // SetTexture that shows a refusal to the user instead of raising it.
        void TrySetTexture(const Ptr<Scenes::Texture<2>, 1>& value);
        static TextureType GetTextureType(const Scenes::Texture<2>* texture);
        void Refresh() override;
        // This slot and the editors that store its texture, kept alive together while a texture
        // for it is on its way (the panel that showed them may go meanwhile).
        std::shared_ptr<void> KeepAlive();

        Viewers::SceneManager* GetSceneManager() override;
        Ptr<Scenes::Texture<2>, 1> SetChild(uintptr_t identity, const Ptr<Scenes::Texture<2>, 1>& value) override;
        void NotifyTextureChanged() override;

        // Display colour of a linear colour and back; the round trip keeps the linear value.
        static QColor ToDisplay(float r, float g, float b);
        static void FromDisplay(const QColor& c, float* r, float* g, float* b);

    private:
        ITextureContainer* parent;
        std::shared_ptr<void> parentOwner;
        QString name;
        Scenes::Texture<2>* texture;
        uintptr_t identity;
        TextureType type;
        CommandList commands;
    };

    // The preview bitmap of a texture: 100 x 100, or an image's own size scaled so its shorter side
    // is 100 and its longer side at most MaxSide.
    class TextureConverter
    {
    public:
        static constexpr int MaxSide = 400;
        static QImage Convert(const Scenes::Texture<2>* texture);
        static QSize PreviewSize(const Scenes::Texture<2>* texture);
    };
}

Q_DECLARE_METATYPE(Olvren::UI::TextureImage)
