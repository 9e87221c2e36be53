/*
 * Exposes the settings of the host's current renderer as Qt properties that panels bind by name.
 * Each getter reads through viewer->GetRenderer() on every call, and each setter normalises its
 * input, returns when nothing would change, writes, then calls OnPropertyChanged with the property
 * name so bound widgets reread it. Image size edits go through CheckImageSize and SetSize. With
 * the lock on, the width and height setters derive the other side from wdivh, which
 * FollowShownSize retakes whenever the host's size differs from ratioSize. CreatePanel lays out
 * rows of widgets bound to these property names.
 */
#include "UI/Editors/RendererEditor.h"
#include <algorithm>
#include <cmath>
#include "Renderers/AmbientOcclusion.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/Debugger.h"
#include "Renderers/Filters.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Scenes/Images/Image.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/PanelBuilder.h"

namespace Olvren::UI
{
    namespace
    {
        // Pairs the name used in the filter list with the filter object that a renderer's Filter
        // is compared against and copied from.
        struct FilterAdapter
        {
            const char* name;
            const Renderers::PixelFilter* filter;
        };

        // Same order as Filters(), so an index found there picks the matching entry; callers read
        // exactly three entries.
        const FilterAdapter* FilterList()
        {
            static const FilterAdapter list[] = {{"BoxFilter", &Renderers::Filters::BoxFilter},
                                                 {"TriangleFilter", &Renderers::Filters::TriangleFilter},
                                                 {"GaussianFilter", &Renderers::Filters::GaussianFilter}};
            return list;
        }

        // Drops the namespace, e.g. "Renderers::PathTracing" gives "PathTracing".
        QString TypeName(const Type* type)
        {
            QString name = ToQString(type->GetName());
            return name.mid(name.lastIndexOf(QLatin1String("::")) + 2);
        }
    }

    // wdivh starts at 1 so that a host without a positive size yet still leaves a usable ratio;
    // ratioSize starts as an empty QSizeF, so the first positive size is always taken.
    RendererEditor::RendererEditor(EditorHost* viewer) : viewer(viewer)
    {
        wdivh = 1;
        FollowShownSize();
    }

    // The editor is made with the tree, before the preview has its size; the size can change after
    // that without this editor (the preview taking its real size). The lock keeps the ratio of the
    // size the fields show, so it is taken again whenever the size is not the one it was taken from.
    void RendererEditor::FollowShownSize()
    {
        QSizeF size = viewer->GetImageSize();
        // The negated comparisons also reject NaN sides.
        if (size == ratioSize || !(size.width() > 0) || !(size.height() > 0))
            return;
        // Example: 1920 x 1080 gives about 1.7778.
        float ratio = static_cast<float>(size.width() / size.height());
        if (ratio > 0 && std::isfinite(ratio))
            wdivh = ratio;
        // Recorded even when the ratio was rejected, so the same size is not retried.
        ratioSize = size;
    }

    // Renderers() and SetRenderer use the same index into this list and the name list.
    const QList<const Type*>& RendererEditor::RendererTypes()
    {
        static const QList<const Type*> types = {
            Renderers::Debugger::ClassType(), Renderers::AmbientOcclusion::ClassType(),
            Renderers::PhotonMaping::ClassType(), Renderers::PathTracing::ClassType(),
            Renderers::BidirectionalPathTracing::ClassType()};
        return types;
    }

    QStringList RendererEditor::Renderers()
    {
        static const QStringList names = [] {
            QStringList list;
            for (const Type* t : RendererTypes())
                list.append(TypeName(t));
            return list;
        }();
        return names;
    }

    // Matches the type record by pointer; a renderer whose type is not listed gives an empty name,
    // so the combo selects nothing.
    QString RendererEditor::Renderer() const
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        if (!r)
            return QString();
        for (const Type* t : RendererTypes())
            if (t == r->GetType())
                return TypeName(t);
        return QString();
    }

    // An unknown name, the current type or a failed CreateInstance leaves the renderer unchanged
    // and announces nothing.
    void RendererEditor::SetRenderer(const QString& name)
    {
        int index = static_cast<int>(Renderers().indexOf(name));
        if (index < 0)
            return;
        const Type* type = RendererTypes()[index];
        Renderers::Renderer* old = viewer->GetRenderer();
        if (old && old->GetType() == type)
            return;
        auto* made = type->CreateInstance<Renderers::Renderer>();
        if (!made)
            return;
        // The four shared settings are carried over so that switching renderer does not reset
        // them.
        if (old)
        {
            made->Filter = old->Filter;
            made->PixelSample = old->PixelSample;
            made->AdaptiveSampling = old->AdaptiveSampling;
            made->TraceDepth = old->TraceDepth;
        }
        viewer->SetRenderer(made);
        OnPropertyChanged(QStringLiteral("Renderer"));
    }

    QStringList RendererEditor::Filters()
    {
        return {QStringLiteral("BoxFilter"), QStringLiteral("TriangleFilter"), QStringLiteral("GaussianFilter")};
    }

    QString RendererEditor::Filter() const
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        if (!r)
            return QString();
        // Compares filters by value; a filter equal to none of the three gives an empty name.
        for (int i = 0; i < 3; i++)
            if (*FilterList()[i].filter == r->Filter)
                return QString::fromLatin1(FilterList()[i].name);
        return QString();
    }

    void RendererEditor::SetFilter(const QString& name)
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        int index = static_cast<int>(Filters().indexOf(name));
        // Returns without notifying when there is no renderer, the name is unknown or the filter
        // is already in use.
        if (!r || index < 0 || *FilterList()[index].filter == r->Filter)
            return;
        r->Filter = *FilterList()[index].filter;
        OnPropertyChanged(QStringLiteral("Filter"));
    }

    int RendererEditor::PixelSample() const
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        return r ? r->PixelSample : 0;
    }

    void RendererEditor::SetPixelSample(int v)
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        // Clamping comes before the comparison, so 0 becomes 1 and, if 1 is already stored,
        // nothing is announced.
        v = std::clamp(v, 1, Renderers::Renderer::MaxPixelSample);
        if (!r || r->PixelSample == v)
            return;
        r->PixelSample = v;
        OnPropertyChanged(QStringLiteral("PixelSample"));
    }

    bool RendererEditor::AdaptiveSampling() const
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        return r && r->AdaptiveSampling;
    }

    void RendererEditor::SetAdaptiveSampling(bool v)
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        if (!r || r->AdaptiveSampling == v)
            return;
        r->AdaptiveSampling = v;
        OnPropertyChanged(QStringLiteral("AdaptiveSampling"));
    }

    int RendererEditor::TraceDepth() const
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        return r ? r->TraceDepth : 0;
    }

    void RendererEditor::SetTraceDepth(int v)
    {
        Renderers::Renderer* r = viewer->GetRenderer();
        // Negative depths become 0.
        v = std::max(v, 0);
        if (!r || r->TraceDepth == v)
            return;
        r->TraceDepth = v;
        OnPropertyChanged(QStringLiteral("TraceDepth"));
    }

    int RendererEditor::ImageWidth() const
    {
        // The host's size is a double; the cast truncates it.
        return static_cast<int>(viewer->GetImageSize().width());
    }

    int RendererEditor::ImageHeight() const
    {
        return static_cast<int>(viewer->GetImageSize().height());
    }

    // Both sides must be within MaxDimension and ComputeSize must be non-zero for RGBF pixels; the
    // message states the byte limit in units of 2^20 bytes.
    bool RendererEditor::CheckImageSize(int64_t w, int64_t h, QString* message)
    {
        if (w <= Scenes::Image::MaxDimension && h <= Scenes::Image::MaxDimension &&
            Scenes::Image::ComputeSize(w, h, Scenes::PixelFormats::RGBF, false) != 0)
            return true;
        if (message)
            *message = QStringLiteral("图像尺寸超出范围！\r\n宽和高都不能超过%1像素，且一张图像不能超过%2兆字节（每像素12字节）。")
                           .arg(Scenes::Image::MaxDimension)
                           .arg(static_cast<qulonglong>(Scenes::Image::MaxBytes >> 20));
        return false;
    }

    void RendererEditor::SetSize(int64_t w, int64_t h)
    {
        QString message;
        if (!CheckImageSize(w, h, &message))
        {
            viewer->Inform(message, QStringLiteral("提示"));
        }
        else
        {
            viewer->SetImageSize(QSizeF(static_cast<double>(w), static_cast<double>(h)));
            // Sizes the lock made keep its ratio: rounding must not creep into it.
            ratioSize = viewer->GetImageSize();
        }
        // Both sides are announced even after a refusal, so the fields revert to the host's
        // current size.
        OnPropertyChanged(QStringLiteral("ImageWidth"));
        OnPropertyChanged(QStringLiteral("ImageHeight"));
    }

    // The side the lock derives is rounded and never below one pixel, so a render always gets an image.
    void RendererEditor::SetImageWidth(int w)
    {
        if (w == ImageWidth())
            return;
        // Retakes the ratio first in case the preview changed the size behind this editor.
        if (scalelock)
            FollowShownSize();
        int64_t width = std::max(w, 1);
        // Example: ratio 1.7778 and width 1280 give llround(720.0) = 720; width 1 gives
        // llround(0.5625) = 1. Unlocked, the current height is kept, at least 1.
        int64_t height = scalelock ? std::max<int64_t>(1, std::llround(width / static_cast<double>(wdivh)))
                                   : std::max(ImageHeight(), 1);
        SetSize(width, height);
    }

    void RendererEditor::SetImageHeight(int h)
    {
        if (h == ImageHeight())
            return;
        if (scalelock)
            FollowShownSize();
        int64_t height = std::max(h, 1);
        // Example: ratio 1.7778 and height 720 give 1280.
        int64_t width = scalelock ? std::max<int64_t>(1, std::llround(height * static_cast<double>(wdivh)))
                                  : std::max(ImageWidth(), 1);
        SetSize(width, height);
    }

    void RendererEditor::SetScaleLock(bool v)
    {
        if (scalelock == v)
            return;
        scalelock = v;
        if (v)
        {
            // SetSize records ratioSize even while the lock is off without updating wdivh, so
            // clearing it forces the ratio of the size shown now to be taken.
            ratioSize = QSizeF();
            FollowShownSize();
        }
        OnPropertyChanged(QStringLiteral("ScaleLock"));
    }

    QWidget* RendererEditor::CreatePanel(QWidget* parent)
    {
        // The strings passed to the builder must match the Q_PROPERTY names; Combo takes the list
        // property, then the current-choice property, and Text also serves the int properties.
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("分 辨 率："));
        b.Check(QStringLiteral("锁定比例"), "ScaleLock");
        b.Stretch();
        b.EndRow();
        b.BeginRow();
        b.Text("ImageWidth");
        b.Label(QStringLiteral(" X "));
        b.Text("ImageHeight");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("追踪深度："));
        b.Text("TraceDepth");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("像素采样："));
        b.Text("PixelSample");
        b.Check(QStringLiteral("自适应采样"), "AdaptiveSampling");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("过 滤 器："));
        b.Combo("Filters", "Filter");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("渲 染 器："));
        b.Combo("Renderers", "Renderer");
        b.EndRow();
        return b.Finish();
    }
}
