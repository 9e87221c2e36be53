#pragma once
#include <QStringList>
#include "UI/Editors/Editor.h"

namespace Olvren::Scenes
{
    class Animation;
}

namespace Olvren::UI
{
    // The clip an animation plays and that clip's duration.
    class AnimationEditor : public ComponentEditor
    {
        Q_OBJECT
        Q_PROPERTY(QStringList Clips READ Clips)
        Q_PROPERTY(QString Current READ Current WRITE SetCurrent)
        Q_PROPERTY(float Duration READ Duration WRITE SetDuration)
    public:
        AnimationEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                        Scenes::Animation* animation);
        QString Name() const override { return QStringLiteral("Animation"); }
        QPixmap Image() const override { return LoadImage(138); }
        QWidget* CreatePanel(QWidget* parent) override;
        QStringList Clips() const;
        QString Current() const;
        void SetCurrent(const QString& name);
        float Duration() const;
        void SetDuration(float v);

    private:
        // The current clip's place in the clip list, -1 when there is none.
        int32_t CurrentIndex() const;

        Scenes::Animation* ani;
    };
}
