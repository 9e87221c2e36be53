/*
 * Edits one texture field as a slot. It keeps the texture pointer and a cached TextureType, which
 * Refresh recomputes; the static_casts in the other methods rely on that cache. Writes go to the
 * parent ITextureContainer's SetChild with this slot's identity, so a child slot of a combined
 * texture stores into the combine's child at that index. Content changes travel up through
 * NotifyTextureChanged, which rebuilds this texture's preview resource and then calls the
 * parent's. TextureConverter draws the preview bitmap by evaluating the texture once per pixel.
 */
#include "UI/Editors/TextureEditor.h"
#include <algorithm>
#include <cmath>
#include <QLabel>
#include "Scenes/Images/Gamma.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/FunctionTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/PreviewResources.h"
#include "UI/Editors/TextureSlotView.h"
#include "UI/Hierarchy/HierarchyCommand.h"

namespace Olvren::UI
{
    // type is computed once here and afterwards only by Refresh; identity is the key later passed
    // to parent->SetChild.
    TextureEditor::TextureEditor(ITextureContainer* parent, const QString& name, uintptr_t identity,
                                 Scenes::Texture<2>* texture, std::shared_ptr<void> parentOwner)
        : parent(parent), parentOwner(std::move(parentOwner)), name(name), texture(texture), identity(identity),
          type(GetTextureType(texture))
    {
    }

    // The first cast that matches decides the type; a non-null texture matching none of them is
    // Unknown.
    TextureType TextureEditor::GetTextureType(const Scenes::Texture<2>* t)
    {
        if (!t)
            return TextureType::None;
        if (dynamic_cast<const Scenes::CombineTexture<2>*>(t))
            return TextureType::Combine;
        if (dynamic_cast<const Scenes::ConstTexture<2>*>(t))
            return TextureType::Color;
        if (dynamic_cast<const Scenes::ImageTexture*>(t))
            return TextureType::Image;
        if (dynamic_cast<const Scenes::FunctionTexture<2>*>(t))
            return TextureType::Function;
        return TextureType::Unknown;
    }

    QString TextureEditor::TypeName() const
    {
        // Indexed by the enum value, so the order must follow TextureType's numbering 0 to 5.
        static const char* names[] = {"None", "Unknown", "Combine", "Color", "Image", "Function"};
        return QString::fromLatin1(names[static_cast<int>(type)]);
    }

    // Linear values are shown through the same 2.2 curve that images are linearised with; values
    // above 1 saturate in the picker but are never written back unless the user picks a colour.
    QColor TextureEditor::ToDisplay(float r, float g, float b)
    {
        // Zero, negatives and NaN give 0. Example: 0.5 gives about 0.73, and 4.0 is capped at 1.
        auto encode = [](float v) {
            if (!(v > 0))
                return 0.0f;
            return std::min(1.0f, std::pow(v, 1.0f / 2.2f));
        };
        return QColor::fromRgbF(encode(r), encode(g), encode(b), 1.0f);
    }

    void TextureEditor::FromDisplay(const QColor& c, float* r, float* g, float* b)
    {
        // Inverse of encode on [0, 1]: 0.73 gives about 0.5.
        auto decode = [](float v) { return std::pow(std::clamp(v, 0.0f, 1.0f), 2.2f); };
        *r = decode(c.redF());
        *g = decode(c.greenF());
        *b = decode(c.blueF());
    }

    QVariant TextureEditor::Content() const
    {
        switch (type)
        {
        case TextureType::Combine:
            // A combined texture shows its name, a constant shows its colour, image and function
            // textures show a preview bitmap, and None or Unknown show the type name.
            return ToQString(static_cast<Scenes::CombineTexture<2>*>(texture)->GetName());
        case TextureType::Color: {
            const Scenes::Color& c = static_cast<Scenes::ConstTexture<2>*>(texture)->color;
            return ToDisplay(c.r, c.g, c.b);
        }
        case TextureType::Image:
        case TextureType::Function:
            return TextureConverter::Convert(texture);
        default:
            return TypeName();
        }
    }

    void TextureEditor::SetContent(const QVariant& value)
    {
        // Any other value, or a slot that is not a constant colour, only announces Content again,
        // so the bound view rereads the stored value.
        if (type == TextureType::Color && value.canConvert<QColor>())
        {
            QColor picked = value.value<QColor>();
            auto* constant = static_cast<Scenes::ConstTexture<2>*>(texture);
            // The colour the slot shows coming back unchanged keeps the stored value exactly.
            if (picked.isValid() && picked.rgba64() != Content().value<QColor>().rgba64())
            {
                FromDisplay(picked, &constant->color.r, &constant->color.g, &constant->color.b);
                NotifyTextureChanged();
            }
        }
        OnPropertyChanged(QStringLiteral("Content"));
    }

    // Fresh editors are made on every call. Each child's identity is its index, and it holds this
    // slot through shared_from_this, so this slot must already be owned by a shared_ptr; otherwise
    // std::bad_weak_ptr is thrown.
    TextureEditorList TextureEditor::Children()
    {
        TextureEditorList list;
        if (type != TextureType::Combine)
            return list;
        auto* combine = static_cast<Scenes::CombineTexture<2>*>(texture);
        std::shared_ptr<void> self = shared_from_this();
        for (int i = 0; i < combine->ChildCount(); i++)
            list.append(std::make_shared<TextureEditor>(this, QString(), static_cast<uintptr_t>(i),
                                                        combine->Child(i).Get(), self));
        return list;
    }

    CommandList TextureEditor::Commands()
    {
        // Built once and cached. The aliasing constructor with an empty owner gives a pointer that
        // counts no references, so the slot and its commands form no cycle.
        if (commands.isEmpty())
        {
            // The slot keeps its commands, so they point back at it without owning it; whoever runs
            // one holds the slot meanwhile.
            std::shared_ptr<TextureEditor> self(std::shared_ptr<void>(), this);
            commands.append(std::make_shared<DeleteTextureCommand>(self));
            commands.append(std::make_shared<ColorTextureCommand>(self));
            commands.append(std::make_shared<ImageTextureCommand>(self));
            commands.append(std::make_shared<FunctionTextureCommand>(self));
            commands.append(std::make_shared<CombineTextureCommand>(self));
        }
        return commands;
    }

    QWidget* TextureEditor::CreatePanel(QWidget* parentWidget)
    {
        return CreateTextureContentView(*this, parentWidget);
    }

    void TextureEditor::SetTexture(const Ptr<Scenes::Texture<2>, 1>& value)
    {
        Scenes::Texture<2>* old = texture;
        // The old texture's device copy is dropped while it still exists: once the field lets go of
        // it, a new texture may take its address.
        if (old && old != value.Get())
            ForgetPreviewResource(GetSceneManager(), old);
        // The texture kept is the one the container returns, not necessarily value.
        Ptr<Scenes::Texture<2>, 1> stored = parent->SetChild(identity, value);
        texture = stored.Get();
        Refresh();
    }

    TextureImage TextureEditor::TextureValue() const
    {
        // present is true for any texture; image stays empty unless the texture is an image
        // texture.
        TextureImage value;
        value.present = texture != nullptr;
        if (auto* image = dynamic_cast<const Scenes::ImageTexture*>(texture))
            value.image = image->image;
        return value;
    }

    void TextureEditor::SetTextureValue(const TextureImage& value)
    {
        // An image makes a new image texture over it; no image stores an empty Ptr, which clears
        // the field.
        if (value.image)
            SetTexture(Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(value.image)));
        else
            SetTexture(Ptr<Scenes::Texture<2>, 1>());
    }

    std::shared_ptr<void> TextureEditor::KeepAlive()
    {
        // A parent slot contributes its own chain, found recursively; an Editor parent contributes
        // itself when it is owned by a shared_ptr. The pair keeps this slot and everything above
        // it alive for as long as it is held.
        std::shared_ptr<void> above;
        if (auto* slot = dynamic_cast<TextureEditor*>(parent))
            above = slot->KeepAlive();
        else if (auto* editor = dynamic_cast<Editor*>(parent))
            above = editor->weak_from_this().lock();
        using Pair = std::pair<std::shared_ptr<void>, std::shared_ptr<void>>;
        return std::make_shared<Pair>(weak_from_this().lock(), std::move(above));
    }

    void TextureEditor::SetTextureView(Scenes::Texture<2>* value)
    {
        // The container is not written, but Refresh still rebuilds the preview and notifies the
        // parent.
        if (texture != value)
        {
            texture = value;
            Refresh();
        }
    }

    void TextureEditor::TrySetTexture(const Ptr<Scenes::Texture<2>, 1>& value)
    {
        try
        {
            SetTexture(value);
        }
        catch (const std::exception& e)
        {
            if (EditorHost* host = EditorHost::Current())
                host->ShowError(QString::fromUtf8(e.what()), QStringLiteral("设置纹理失败"));
        }
    }

    void TextureEditor::Refresh()
    {
        type = GetTextureType(texture);
        // Every property that depends on the texture is announced, so bound views rebuild.
        for (const char* n : {"Type", "Texture", "UI", "Content", "Commands", "Children"})
            OnPropertyChanged(QString::fromLatin1(n));
        NotifyTextureChanged();
    }

    Viewers::SceneManager* TextureEditor::GetSceneManager()
    {
        return parent ? parent->GetSceneManager() : nullptr;
    }

    Ptr<Scenes::Texture<2>, 1> TextureEditor::SetChild(uintptr_t childIdentity, const Ptr<Scenes::Texture<2>, 1>& value)
    {
        // Only a combined texture stores children; an out-of-range identity is ignored, and value
        // is returned in every case.
        if (type == TextureType::Combine)
        {
            auto* combine = static_cast<Scenes::CombineTexture<2>*>(texture);
            if (childIdentity < static_cast<uintptr_t>(combine->ChildCount()))
                combine->Child(static_cast<int>(childIdentity)) = value;
        }
        return value;
    }

    void TextureEditor::NotifyTextureChanged()
    {
        // Rebuilds this texture's preview resource, then passes the notice up so that each
        // enclosing slot and finally the owning container rebuild as well.
        RebuildPreviewResource(GetSceneManager(), 0, texture);
        if (parent)
            parent->NotifyTextureChanged();
    }

    // Non-image textures, and image textures without an image, get 100 x 100. int64_t keeps w *
    // 100 from overflowing.
    QSize TextureConverter::PreviewSize(const Scenes::Texture<2>* texture)
    {
        int64_t w = 100, h = 100;
        if (auto* image = dynamic_cast<const Scenes::ImageTexture*>(texture); image && image->image)
        {
            w = std::max(1, image->image->GetWidth());
            h = std::max(1, image->image->GetHeight());
            if (w > 100 || h > 100)
            {
                // Example: 800 x 200 gives 400 x 100. An image of 50 x 30 keeps its own size.
                if (w > h)
                    w = w * 100 / h, h = 100;
                else
                    h = h * 100 / w, w = 100;
            }
            // A very long image would otherwise give a preview of millions of pixels.
            if (w > MaxSide)
                h = std::max<int64_t>(1, h * MaxSide / w), w = MaxSide;
            if (h > MaxSide)
                w = std::max<int64_t>(1, w * MaxSide / h), h = MaxSide;
        }
        return QSize(static_cast<int>(w), static_cast<int>(h));
    }

    QImage TextureConverter::Convert(const Scenes::Texture<2>* texture)
    {
        if (!texture)
            return QImage();
        QSize size = PreviewSize(texture);
        QImage bitmap(size, QImage::Format_ARGB32);
        bitmap.setDotsPerMeterX(3780);
        bitmap.setDotsPerMeterY(3780);
        // Channels above 1 wrap around rather than saturate, as the preview always has.
        auto toByte = [](float v) -> unsigned {
            double scaled = static_cast<double>(v) * 255.0;
            // Negative, NaN and infinite values give 0.
            if (!(scaled >= 0) || !std::isfinite(scaled))
                return 0;
            // fmod keeps the truncated value below 2^32, so the cast is defined; the mask keeps
            // the low byte, so 1.5 gives 382 and then 126.
            return static_cast<unsigned>(std::fmod(std::trunc(scaled), 4294967296.0)) & 0xff;
        };
        for (int y = 0; y < size.height(); y++)
        {
            auto* row = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            for (int x = 0; x < size.width(); x++)
            {
                // u and v run over [0, 1), with 0 at the left and top edges.
                const float uv[2] = {static_cast<float>(x) / size.width(), static_cast<float>(y) / size.height()};
                Scenes::Pixel p;
                texture->Evaluate(p, uv, 0);
                // Colour channels pass through Scenes::Gamma; alpha is stored directly.
                int r = Scenes::Gamma(static_cast<unsigned char>(toByte(p.r)));
                int g = Scenes::Gamma(static_cast<unsigned char>(toByte(p.g)));
                int b = Scenes::Gamma(static_cast<unsigned char>(toByte(p.b)));
                row[x] = qRgba(r, g, b, static_cast<int>(toByte(p.a)));
            }
        }
        return bitmap;
    }
}
