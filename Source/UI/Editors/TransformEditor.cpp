/*
 * Backs the transform panel's nine float properties with a scene object's local transform.
 * Position and scale are read and written directly on obj->transform, while rotation is kept as
 * three angles in eular beside the object's quaternion: setting an angle rebuilds the quaternion
 * from all three, and Refresh re-derives the angles after the object changed elsewhere. Each
 * change is announced by property name so bound fields re-read it.
 */
#include "UI/Editors/TransformEditor.h"
#include <cmath>
#include "Scenes/Graph/TransformObject.h"
#include "UI/Editors/EulerAngles.h"
#include "UI/Editors/PanelBuilder.h"

namespace Olvren::UI
{
    namespace
    {
        // Axis 0 is x, 1 is y and any other value z.
        float& Component(Math::Vector& v, int axis)
        {
            return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
        }
        const char* const PositionNames[] = {"PositionX", "PositionY", "PositionZ"};
        const char* const ScaleNames[] = {"ScaleX", "ScaleY", "ScaleZ"};
    }

    TransformEditor::TransformEditor(std::shared_ptr<TransformObjectItem> item, Scenes::TransformObject* obj)
        : item(std::move(item)), obj(obj), eular(EulerAngles::Decompose(obj->transform.rotation))
    {
    }

    float TransformEditor::PositionX() const { return obj->transform.position.x; }
    float TransformEditor::PositionY() const { return obj->transform.position.y; }
    float TransformEditor::PositionZ() const { return obj->transform.position.z; }
    float TransformEditor::ScaleX() const { return obj->transform.scale.x; }
    float TransformEditor::ScaleY() const { return obj->transform.scale.y; }
    float TransformEditor::ScaleZ() const { return obj->transform.scale.z; }

    void TransformEditor::SetPosition(int axis, float v)
    {
        float& stored = Component(obj->transform.position, axis);
        // Unchanged and non-finite values (NaN, infinities) are ignored, so nothing is announced
        // for them.
        if (stored == v || !std::isfinite(v))
            return;
        stored = v;
        OnPropertyChanged(QString::fromLatin1(PositionNames[axis]));
    }

    void TransformEditor::SetScale(int axis, float v)
    {
        if (!std::isfinite(v))
            return;
        // Magnitudes below MinimumScale are raised to it with the sign kept: 0.00005 and 0 become
        // 0.0001, -0 becomes -0.0001; the equality test comes after, so repeating a tiny value
        // announces nothing.
        if (std::abs(v) < MinimumScale)
            v = std::signbit(v) ? -MinimumScale : MinimumScale;
        float& stored = Component(obj->transform.scale, axis);
        if (stored == v)
            return;
        stored = v;
        OnPropertyChanged(QString::fromLatin1(ScaleNames[axis]));
    }

    void TransformEditor::SetRotation(int axis, float v)
    {
        if (Component(eular, axis) == v || !std::isfinite(v))
            return;
        Math::Vector angles = eular;
        Component(angles, axis) = v;
        Math::Quaternion q = EulerAngles::Compose(angles);
        obj->transform.rotation = q;
        // The stored angles are what Follow returns for the new quaternion starting from the
        // requested angles, which may differ from the value set, so all three axes are announced.
        eular = EulerAngles::Follow(angles, q);
        OnPropertyChanged(QStringLiteral("RotationX"));
        OnPropertyChanged(QStringLiteral("RotationY"));
        OnPropertyChanged(QStringLiteral("RotationZ"));
    }

    void TransformEditor::Refresh()
    {
        // Passes the previous angles to Follow when re-deriving them from the object's current
        // quaternion.
        eular = EulerAngles::Follow(eular, obj->transform.rotation);
        for (const char* name : {"PositionX", "PositionY", "PositionZ", "RotationX", "RotationY", "RotationZ", "ScaleX",
                                 "ScaleY", "ScaleZ"})
            OnPropertyChanged(QString::fromLatin1(name));
    }

    QWidget* TransformEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        const char* axes[] = {"X", "Y", "Z"};
        const char* groups[][3] = {{"PositionX", "PositionY", "PositionZ"},
                                   {"RotationX", "RotationY", "RotationZ"},
                                   {"ScaleX", "ScaleY", "ScaleZ"}};
        const char* buttons[] = {"P", "R", "S"};
        for (int row = 0; row < 3; row++)
        {
            b.BeginRow();
            b.Button(QString::fromLatin1(buttons[row]));
            for (int a = 0; a < 3; a++)
                b.ThumbField(QString::fromLatin1(axes[a]), groups[row][a], 0.01f);
            b.EndRow();
        }
        return b.Finish();
    }
}
