#include "UI/Editors/AnimationEditor.h"
#include <cmath>
#include "Scenes/Animation/Animation.h"
#include "UI/Editors/PanelBuilder.h"

namespace Olvren::UI
{
    AnimationEditor::AnimationEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                                     Scenes::Animation* animation)
        : ComponentEditor(manager, std::move(item), animation), ani(animation)
    {
    }

    QStringList AnimationEditor::Clips() const
    {
        // The list is chosen from by its text, so every clip needs a text of its own: a clip without a name,
        // or with a name another clip has too, shows its place in the list as well.
        const auto& keys = ani->clips.Keys();
        QStringList list;
        for (int32_t i = 0; i < keys.Count(); i++)
        {
            const bool shared = (i > 0 && keys[i - 1] == keys[i]) || (i + 1 < keys.Count() && keys[i + 1] == keys[i]);
            const QString name = ToQString(keys[i]);
            list.append(name.isEmpty() || shared ? QStringLiteral("%1#%2").arg(name).arg(i + 1) : name);
        }
        return list;
    }

    int32_t AnimationEditor::CurrentIndex() const
    {
        const auto& clip = ani->GetCurrentClip();
        if (!clip)
            return -1;
        const auto& values = ani->clips.Values();
        for (int32_t i = 0; i < values.Count(); i++)
        {
            if (values[i] == clip)
                return i;
        }
        return -1;
    }

    QString AnimationEditor::Current() const
    {
        const int32_t i = CurrentIndex();
        return i >= 0 ? Clips()[i] : ToQString(ani->GetCurrent());
    }

    void AnimationEditor::SetCurrent(const QString& name)
    {
        // Clips are compared, not names: an unnamed clip has the name an animation starts with.
        const int32_t i = Clips().indexOf(name);
        if (i >= 0 ? i == CurrentIndex() : name == Current())
            return;
        if (i >= 0)
            ani->PlayAt(i);
        else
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
