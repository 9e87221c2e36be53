#include "Editors/AnimationEditor.h"
#include <cmath>
#include "Editors/PanelBuilder.h"
#include "Scenes/Animation.h"

namespace Olvren::UI
{
    AnimationEditor::AnimationEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                                     Scenes::Animation* animation)
        : ComponentEditor(manager, std::move(item), animation), ani(animation)
    {
    }

    QStringList AnimationEditor::Clips() const
    {
        QStringList list;
        const auto& keys = ani->clips.Keys();
        for (int32_t i = 0; i < keys.Count(); i++)
            list.append(ToQString(keys[i]));
        return list;
    }

    QString AnimationEditor::Current() const
    {
        return ToQString(ani->GetCurrent());
    }

    void AnimationEditor::SetCurrent(const QString& name)
    {
        if (name == Current())
            return;
        ani->Play(ToOlvrenString(name));
        OnPropertyChanged(QStringLiteral("Current"));
        OnPropertyChanged(QStringLiteral("Duration"));
        OnPropertyChanged(QStringLiteral("IsEnable"));
    }

    float AnimationEditor::Duration() const
    {
        const auto& clip = ani->GetCurrentClip();
        return clip ? clip->duration : 0.0f;
    }

    void AnimationEditor::SetDuration(float v)
    {
        const auto& clip = ani->GetCurrentClip();
        if (!clip || clip->duration == v || !std::isfinite(v))
            return;
        clip->duration = v;
        OnPropertyChanged(QStringLiteral("Duration"));
    }

    QWidget* AnimationEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Combo("Clips", "Current");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("持续时间:"));
        b.ThumbField(QStringLiteral(" "), "Duration", 0.1f, 0);
        b.EndRow();
        return b.Finish();
    }
}
