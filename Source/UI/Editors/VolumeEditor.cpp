/*
 * Edits a volume's scattering coefficients, phase value and density as float Qt properties, plus a
 * preset name tied to a table of measured media. A macro generates each getter and setter: setters
 * write the field and announce it, and the absorption and scattering setters also announce
 * PerfabName. Applying a preset goes through those same setters, and the panel binds a preset
 * combo box, a phase slider and fields for the remaining values.
 */
#include "UI/Editors/VolumeEditor.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Media/VolumeScatteringProperties.h"
#include "UI/Editors/PanelBuilder.h"

namespace Olvren::UI
{
    VolumeEditor::VolumeEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                               Scenes::Volume* volume)
        : ComponentEditor(manager, std::move(item), volume), volume(volume)
    {
    }

    // A coefficient a preset sets also changes which preset the volume matches.
#define OLVREN_VOLUME_CHANNEL(Name, field, presetField)         \
    float VolumeEditor::Name() const { return volume->field; } \
    void VolumeEditor::Set##Name(float v)                      \
    {                                                          \
        volume->field = v;                                     \
        OnPropertyChanged(QStringLiteral(#Name));              \
        if (presetField)                                       \
            OnPropertyChanged(QStringLiteral("PerfabName"));   \
    }
    // Setters store the value as given, with no range or change check, and announce even when it
    // is unchanged.
    OLVREN_VOLUME_CHANNEL(AbsorptionR, absorption.r, true)
    OLVREN_VOLUME_CHANNEL(AbsorptionG, absorption.g, true)
    OLVREN_VOLUME_CHANNEL(AbsorptionB, absorption.b, true)
    OLVREN_VOLUME_CHANNEL(ScatteringR, scattering.r, true)
    OLVREN_VOLUME_CHANNEL(ScatteringG, scattering.g, true)
    OLVREN_VOLUME_CHANNEL(ScatteringB, scattering.b, true)
    OLVREN_VOLUME_CHANNEL(EmissionR, emission.r, false)
    OLVREN_VOLUME_CHANNEL(EmissionG, emission.g, false)
    OLVREN_VOLUME_CHANNEL(EmissionB, emission.b, false)
    OLVREN_VOLUME_CHANNEL(Phase, g, false)
    OLVREN_VOLUME_CHANNEL(Density, density, false)
#undef OLVREN_VOLUME_CHANNEL

    QString VolumeEditor::PerfabName() const
    {
        const auto& keys = Scenes::VolumeScatteringProperties.Keys();
        const auto& values = Scenes::VolumeScatteringProperties.Values();
        for (int32_t i = 0; i < keys.Count(); i++)
        {
            const Scenes::MeasuredSS& ss = values[i];
            // Exact float equality on all six absorption and scattering values; emission, phase
            // and density are ignored, a value off by any amount gives no match, and among equal
            // entries the first in key order wins.
            if (ss.absorption.r == volume->absorption.r && ss.absorption.g == volume->absorption.g &&
                ss.absorption.b == volume->absorption.b && ss.scattering.r == volume->scattering.r &&
                ss.scattering.g == volume->scattering.g && ss.scattering.b == volume->scattering.b)
                return ToQString(keys[i]);
        }
        return QString();
    }

    QStringList VolumeEditor::Perfabs()
    {
        // Built once on the first call, so the list keeps the table's keys as they were then.
        static const QStringList names = [] {
            QStringList list;
            const auto& keys = Scenes::VolumeScatteringProperties.Keys();
            for (int32_t i = 0; i < keys.Count(); i++)
                list.append(ToQString(keys[i]));
            return list;
        }();
        return names;
    }

    void VolumeEditor::SetPerfabName(const QString& name)
    {
        Scenes::MeasuredSS ss;
        if (!Scenes::VolumeScatteringProperties.TryGetValue(ToOlvrenString(name), ss))
            return;
        // Each setter announces its own name and PerfabName, so a bound combo hears six
        // announcements; emission, phase and density keep their values.
        SetAbsorptionR(ss.absorption.r);
        SetAbsorptionG(ss.absorption.g);
        SetAbsorptionB(ss.absorption.b);
        SetScatteringR(ss.scattering.r);
        SetScatteringG(ss.scattering.g);
        SetScatteringB(ss.scattering.b);
    }

    QWidget* VolumeEditor::CreatePanel(QWidget* parent)
    {
        PanelBuilder b(this, parent);
        b.BeginRow();
        b.Label(QStringLiteral("预设："));
        b.Combo("Perfabs", "PerfabName");
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("相位："));
        b.Slider("Phase", -1, 1);
        b.EndRow();
        b.BeginRow();
        b.Label(QStringLiteral("密度："));
        b.ThumbField(QStringLiteral(" "), "Density", 0.01f, 0);
        b.EndRow();
        const char* groups[][4] = {{"吸收：", "AbsorptionR", "AbsorptionG", "AbsorptionB"},
                                   {"散射：", "ScatteringR", "ScatteringG", "ScatteringB"},
                                   {"发射：", "EmissionR", "EmissionG", "EmissionB"}};
        // One row per coefficient group: its label, then fields for the R, G and B properties
        // named in the row.
        for (const auto& g : groups)
        {
            b.BeginRow();
            b.Label(QString::fromUtf8(g[0]));
            b.ThumbField(QStringLiteral(" R "), g[1], 0.01f, 0);
            b.ThumbField(QStringLiteral(" G "), g[2], 0.01f, 0);
            b.ThumbField(QStringLiteral(" B "), g[3], 0.01f, 0);
            b.EndRow();
        }
        return b.Finish();
    }
}
