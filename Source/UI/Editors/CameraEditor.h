#pragma once
#include "UI/Editors/Editor.h"

namespace Olvren::Scenes
{
    class Camera;
}

namespace Olvren::UI
{
    // Field of view and aperture of a camera, with the live view through it.
    class CameraEditor : public ComponentEditor
    {
        Q_OBJECT
        Q_PROPERTY(float FieldOfView READ FieldOfView WRITE SetFieldOfView)
        Q_PROPERTY(float Aperture READ Aperture WRITE SetAperture)
        Q_PROPERTY(float Focus READ Focus)
    public:
        CameraEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item, Scenes::Camera* camera);
        QString Name() const override { return QStringLiteral("Camera"); }
        QPixmap Image() const override { return LoadImage(134); }
        // Points the camera preview at this camera first.
        QWidget* CreatePanel(QWidget* parent) override;
        float FieldOfView() const;
        void SetFieldOfView(float v);
        float Aperture() const;
        void SetAperture(float v);
        float Focus() const;
        // Clears the camera preview.
        bool OnRemove() override;

    private:
        Scenes::Camera* camera;
    };
}
