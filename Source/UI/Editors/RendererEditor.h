#pragma once
#include <QSizeF>
#include <QStringList>
#include "UI/Editors/Editor.h"

namespace Olvren
{
    class Type;
}

namespace Olvren::UI
{
    class EditorHost;

    // The offline renderer's settings: which renderer and pixel filter, samples, adaptive sampling,
    // trace depth and the image size with its ratio lock.
    class RendererEditor : public Editor
    {
        Q_OBJECT
        Q_PROPERTY(QStringList Renderers READ Renderers)
        Q_PROPERTY(QString Renderer READ Renderer WRITE SetRenderer)
        Q_PROPERTY(QStringList Filters READ Filters)
        Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
        Q_PROPERTY(int PixelSample READ PixelSample WRITE SetPixelSample)
        Q_PROPERTY(bool AdaptiveSampling READ AdaptiveSampling WRITE SetAdaptiveSampling)
        Q_PROPERTY(int TraceDepth READ TraceDepth WRITE SetTraceDepth)
        Q_PROPERTY(int ImageWidth READ ImageWidth WRITE SetImageWidth)
        Q_PROPERTY(int ImageHeight READ ImageHeight WRITE SetImageHeight)
        Q_PROPERTY(bool ScaleLock READ ScaleLock WRITE SetScaleLock)
    public:
        explicit RendererEditor(EditorHost* viewer);
        QString Name() const override { return QStringLiteral("RenderSetting"); }
        QPixmap Image() const override { return LoadImage(131); }
        QWidget* CreatePanel(QWidget* parent) override;

        // Type records of the renderers offered, in list order.
        static const QList<const Type*>& RendererTypes();
        static QStringList Renderers();
        QString Renderer() const;
        // Switches to the named renderer, keeping filter, samples, adaptive flag and depth.
        void SetRenderer(const QString& name);
        static QStringList Filters();
        QString Filter() const;
        void SetFilter(const QString& name);
        int PixelSample() const;
        void SetPixelSample(int v);
        bool AdaptiveSampling() const;
        void SetAdaptiveSampling(bool v);
        int TraceDepth() const;
        void SetTraceDepth(int v);
        int ImageWidth() const;
        void SetImageWidth(int w);
        int ImageHeight() const;
        void SetImageHeight(int h);
        bool ScaleLock() const { return scalelock; }
        void SetScaleLock(bool v);
        float Ratio() const { return wdivh; }

        // Whether an image of w x h float pixels can be made; false gives the message shown.
        static bool CheckImageSize(int64_t w, int64_t h, QString* message);

    private:
        void SetSize(int64_t w, int64_t h);
        void FollowShownSize();
        EditorHost* viewer;
        float wdivh = 1;
        // The size wdivh was taken from (or the lock last made).
        QSizeF ratioSize;
        bool scalelock = true;
    };
}
