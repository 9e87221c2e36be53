/*
 * Declares the editor that exposes a scene object's local transform as nine float Qt properties,
 * each setter forwarding to one per-axis routine with an axis index of 0, 1 or 2. The rotation
 * getters read the cached angles, not the quaternion, so they change only through the rotation
 * setters or Refresh.
 */
#pragma once
#include "Core/Math/Vector.h"
#include "UI/Editors/Editor.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::UI
{
    // Position, rotation (as three angles in degrees) and scale of a scene node's local transform.
    class TransformEditor : public Editor
    {
        Q_OBJECT
        Q_PROPERTY(float PositionX READ PositionX WRITE SetPositionX)
        Q_PROPERTY(float PositionY READ PositionY WRITE SetPositionY)
        Q_PROPERTY(float PositionZ READ PositionZ WRITE SetPositionZ)
        Q_PROPERTY(float RotationX READ RotationX WRITE SetRotationX)
        Q_PROPERTY(float RotationY READ RotationY WRITE SetRotationY)
        Q_PROPERTY(float RotationZ READ RotationZ WRITE SetRotationZ)
        Q_PROPERTY(float ScaleX READ ScaleX WRITE SetScaleX)
        Q_PROPERTY(float ScaleY READ ScaleY WRITE SetScaleY)
        Q_PROPERTY(float ScaleZ READ ScaleZ WRITE SetScaleZ)
    public:
        // obj is dereferenced here and in every accessor, so it must be non-null and outlive the
        // editor; the angles start from decomposing its current rotation.
        TransformEditor(std::shared_ptr<TransformObjectItem> item, Scenes::TransformObject* obj);
        QString Name() const override { return QStringLiteral("Transform"); }
        QPixmap Image() const override { return LoadImage(132); }
        QWidget* CreatePanel(QWidget* parent) override;
        Scenes::TransformObject* Object() const { return obj; }

        float PositionX() const;
        float PositionY() const;
        float PositionZ() const;
        void SetPositionX(float v) { SetPosition(0, v); }
        void SetPositionY(float v) { SetPosition(1, v); }
        void SetPositionZ(float v) { SetPosition(2, v); }
        float RotationX() const { return eular.x; }
        float RotationY() const { return eular.y; }
        float RotationZ() const { return eular.z; }
        void SetRotationX(float v) { SetRotation(0, v); }
        void SetRotationY(float v) { SetRotation(1, v); }
        void SetRotationZ(float v) { SetRotation(2, v); }
        float ScaleX() const;
        float ScaleY() const;
        float ScaleZ() const;
        void SetScaleX(float v) { SetScale(0, v); }
        void SetScaleY(float v) { SetScale(1, v); }
        void SetScaleZ(float v) { SetScale(2, v); }

        // Re-reads the transform (after the viewport moved, turned or scaled the object) and announces
        // all nine values.
        void Refresh() override;
        // The smallest scale a panel may set: a zero scale would make the node's matrix singular.
        static constexpr float MinimumScale = 1e-4f;

    private:
        void SetPosition(int axis, float v);
        void SetRotation(int axis, float v);
        void SetScale(int axis, float v);
        // Shared ownership: holding it keeps the tree item alive as long as the editor.
        std::shared_ptr<TransformObjectItem> item;
        // Not owned by the editor.
        Scenes::TransformObject* obj;
        // The angles the panel shows, kept between calls rather than recomputed from the
        // quaternion on each read.
        Math::Vector eular;
    };
}
