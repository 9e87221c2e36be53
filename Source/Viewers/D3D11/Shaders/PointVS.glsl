#version 450 core
// Static models: view-space position, normal and tangent, and the clip position.
layout(std140, row_major, binding = 0) uniform PerFrame
{
    mat4 Projection; // 0
};

layout(std140, row_major, binding = 1) uniform PerObject
{
    mat4 WorldView;       // 0
    mat4 WorldViewNormal; // 64
};

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec3 TANGENT;
layout(location = 3) in vec2 TEXCOORD;

out gl_PerVertex
{
    vec4 gl_Position;
};

layout(location = 0) out vec3 Position;
layout(location = 1) out vec3 Normal;
layout(location = 2) out vec3 Tangent;
layout(location = 3) out vec2 Texcoord;

// A zero vector stays zero instead of turning into NaN.
vec3 SafeNormalize(vec3 v)
{
    float l = dot(v, v);
    return l > 0.0 ? v * inversesqrt(l) : vec3(0.0);
}

void main()
{
    vec3 p = (vec4(POSITION, 1.0) * WorldView).xyz;
    Position = p;
    gl_Position = vec4(p, 1.0) * Projection;
    Normal = SafeNormalize(NORMAL * mat3(WorldViewNormal));
    Tangent = SafeNormalize(TANGENT * mat3(WorldViewNormal));
    Texcoord = TEXCOORD;
}
