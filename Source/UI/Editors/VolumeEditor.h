#pragma once
#include <QStringList>
#include "UI/Editors/Editor.h"

namespace Olvren::Scenes
{
    class Volume;
}

namespace Olvren::UI
{
    // Coefficients of a participating medium, with the measured media as presets.
    class VolumeEditor : public ComponentEditor
    {
        Q_OBJECT
        Q_PROPERTY(float AbsorptionR READ AbsorptionR WRITE SetAbsorptionR)
        Q_PROPERTY(float AbsorptionG READ AbsorptionG WRITE SetAbsorptionG)
        Q_PROPERTY(float AbsorptionB READ AbsorptionB WRITE SetAbsorptionB)
        Q_PROPERTY(float ScatteringR READ ScatteringR WRITE SetScatteringR)
        Q_PROPERTY(float ScatteringG READ ScatteringG WRITE SetScatteringG)
        Q_PROPERTY(float ScatteringB READ ScatteringB WRITE SetScatteringB)
        Q_PROPERTY(float EmissionR READ EmissionR WRITE SetEmissionR)
        Q_PROPERTY(float EmissionG READ EmissionG WRITE SetEmissionG)
        Q_PROPERTY(float EmissionB READ EmissionB WRITE SetEmissionB)
        Q_PROPERTY(float Phase READ Phase WRITE SetPhase)
        Q_PROPERTY(float Density READ Density WRITE SetDensity)
        Q_PROPERTY(QStringList Perfabs READ Perfabs)
        Q_PROPERTY(QString PerfabName READ PerfabName WRITE SetPerfabName)
    public:
        VolumeEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item, Scenes::Volume* volume);
        QPixmap Image() const override { return LoadImage(137); }
        QWidget* CreatePanel(QWidget* parent) override;
#define OLVREN_VOLUME_CHANNEL(Name)  \
    float Name() const;              \
    void Set##Name(float v);
        OLVREN_VOLUME_CHANNEL(AbsorptionR)
        OLVREN_VOLUME_CHANNEL(AbsorptionG)
        OLVREN_VOLUME_CHANNEL(AbsorptionB)
        OLVREN_VOLUME_CHANNEL(ScatteringR)
        OLVREN_VOLUME_CHANNEL(ScatteringG)
        OLVREN_VOLUME_CHANNEL(ScatteringB)
        OLVREN_VOLUME_CHANNEL(EmissionR)
        OLVREN_VOLUME_CHANNEL(EmissionG)
        OLVREN_VOLUME_CHANNEL(EmissionB)
        OLVREN_VOLUME_CHANNEL(Phase)
        OLVREN_VOLUME_CHANNEL(Density)
#undef OLVREN_VOLUME_CHANNEL
        // The measured media in the table's key order.
        static QStringList Perfabs();
        // The preset whose absorption and scattering the volume holds now; empty when none does.
        QString PerfabName() const;
        // Applies a preset: absorption and scattering from the table; unknown names change nothing.
        void SetPerfabName(const QString& name);

    private:
        Scenes::Volume* volume;
    };
}
