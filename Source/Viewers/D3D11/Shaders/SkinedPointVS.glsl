#version 450 core
// Skinned models: the four bone pairs of a vertex blended by its weights into one world-view
// matrix and one normal matrix, then transformed as a static model.
layout(std140, row_major, binding = 0) uniform PerFrame
{
    mat4 Projection; // 0
};

// Pair i = matrices 2i (world-view) and 2i + 1 (its normal matrix).
layout(std140, row_major, binding = 1) uniform PerObject
{
    mat4 Bones[510]; // 0
};

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec3 TANGENT;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 4) in uvec4 BONE;
layout(location = 5) in vec4 WEIGHTS;

out gl_PerVertex
{
    vec4 gl_Position;
};

layout(location = 0) out vec3 Position;
layout(location = 1) out vec3 Normal;
layout(location = 2) out vec3 Tangent;
layout(location = 3) out vec2 Texcoord;

vec3 SafeNormalize(vec3 v)
{
    float l = dot(v, v);
    return l > 0.0 ? v * inversesqrt(l) : vec3(0.0);
}

void main()
{
    mat4 worldView = mat4(0.0);
    mat4 normalMatrix = mat4(0.0);
    for (int k = 0; k < 4; k++)
    {
        // Indices are checked at upload; the clamp keeps the block read in range regardless.
        uint pair = min(BONE[k], 254u);
        worldView += Bones[2u * pair] * WEIGHTS[k];
        normalMatrix += Bones[2u * pair + 1u] * WEIGHTS[k];
    }
    vec3 p = (vec4(POSITION, 1.0) * worldView).xyz;
    Position = p;
    gl_Position = vec4(p, 1.0) * Projection;
    Normal = SafeNormalize(NORMAL * mat3(normalMatrix));
    Tangent = SafeNormalize(TANGENT * mat3(normalMatrix));
    Texcoord = TEXCOORD;
}
