#pragma once

#include <vector>

#include "Core/Collections/List.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"

namespace Olvren::Testing
{
    // A mesh of separate triangles: three corners each, every vertex with the face normal.
    Ptr<Scenes::Mesh, 1> TriangleSoup(const std::vector<Math::Vector>& corners);

    // A unit-radius sphere around the origin with smooth normals.
    Ptr<Scenes::Mesh, 1> Sphere(int32_t rings, int32_t segments);

    // A square of side 2 in the plane y = 0, facing +y.
    Ptr<Scenes::Mesh, 1> Floor();

    Ptr<Scenes::Model, 1> MakeModel(Ptr<Scenes::Mesh, 1> mesh);

    // World-space records of models, as the snapshot builds them.
    void AddRecord(Collections::List<Scenes::Transformed<Scenes::Model>>& records, Scenes::Model* model,
                   const Math::Transform& world = Math::Transform());
}
