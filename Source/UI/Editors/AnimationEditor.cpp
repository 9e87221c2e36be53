#include "UI/Editors/AnimationEditor.h"
#include <cmath>
#include <vector>
#include <QSet>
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
        // The list is chosen from by its text, so every clip needs a text of its own. A name only one clip has
        // is shown as it is; a clip without a name, or with a name another clip has too, shows its place in
        // the list as well, and where even that is some clip's text (a clip named "#1"), a number in brackets.
        const auto& keys = ani->clips.Keys();
        const int32_t n = keys.Count();
        std::vector<bool> own(size_t(n), false);
        QSet<QString> taken;
        for (int32_t i = 0; i < n; i++)
        {
            // Keys are sorted: equal names stand side by side.
            const bool shared = (i > 0 && keys[i - 1] == keys[i]) || (i + 1 < n && keys[i + 1] == keys[i]);
            own[size_t(i)] = !keys[i].IsEmpty() && !shared;
            if (own[size_t(i)])
                taken.insert(ToQString(keys[i]));
        }
        QStringList list;
        for (int32_t i = 0; i < n; i++)
        {
            const QString name = ToQString(keys[i]);
            if (own[size_t(i)])
            {
                list.append(name);
                continue;
            }
            const QString placed = QStringLiteral("%1#%2").arg(name).arg(i + 1);
            QString text = placed;
            for (int k = 2; taken.contains(text); k++)
                text = QStringLiteral("%1 (%2)").arg(placed).arg(k);
            taken.insert(text);
            list.append(text);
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
