#version 450 core
// Scene pass: writes the G-buffer of one model fragment.

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec3 Tangent;
layout(location = 3) in vec2 Texcoord;

layout(std140, row_major, binding = 16) uniform PerObject
{
    vec3 diffuse;   // 0
    float n;        // 12
    vec3 specular;  // 16
    float power;    // 28
    vec3 emissive;  // 32
    uvec2 id;       // 48
    vec3 mirror;    // 64
};

layout(binding = 0) uniform sampler2D diffuse_texture; // sampler 1
layout(binding = 1) uniform sampler2D specular_texture; // sampler 1
layout(binding = 2) uniform sampler2D power_texture; // sampler 1
layout(binding = 3) uniform sampler2D emissive_texture; // sampler 1
layout(binding = 4) uniform sampler2D normal_texture; // sampler 1
layout(binding = 5) uniform sampler2D mirror_texture; // sampler 1

layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
layout(location = 2) out vec4 target2;
layout(location = 3) out vec4 target3;
layout(location = 4) out uint target4;

#include "Saturate.glsl"

vec3 Saturate(vec3 v)
{
    return vec3(Saturate(v.x), Saturate(v.y), Saturate(v.z));
}

float Finite(float v)
{
    return isnan(v) || isinf(v) ? 0.0 : v;
}

vec3 Finite(vec3 v)
{
    return vec3(Finite(v.x), Finite(v.y), Finite(v.z));
}

void main()
{
    // A mesh with degenerate normals or tangents still gets a usable frame facing the eye.
    vec3 nv = Normal;
    if (!(dot(nv, nv) > 1e-20))
        nv = vec3(0.0, 0.0, -1.0);
    nv = normalize(nv);

    vec3 N = nv;
    vec3 m = texture(normal_texture, Texcoord).rgb;
    if (length(m) > 0.0)
    {
        vec3 t = Tangent - nv * dot(nv, Tangent);
        if (!(dot(t, t) > 1e-20))
            t = abs(nv.x) < 0.9 ? cross(nv, vec3(1.0, 0.0, 0.0)) : cross(nv, vec3(0.0, 1.0, 0.0));
        vec3 T = normalize(t);
        vec3 B = cross(nv, T);
        vec3 mp = 2.0 * m - 1.0;
        vec3 p = mp.x * T + mp.y * B + mp.z * nv;
        N = dot(p, p) > 1e-20 ? normalize(p) : nv;
    }

    float s = N.z >= 0.0 ? 1.0 : -1.0;
    target0 = vec4(s * (N.x + 1.0), s * (N.y + 1.0), 0.0, Position.z);

    float r = (n - 1.0) / (n + 1.0);
    float F0 = Saturate(r * r);
    target1 = vec4(Saturate(texture(diffuse_texture, Texcoord).rgb * diffuse), F0);
    // The glossy and the mirror layer share one specular colour; the power that goes with it is the
    // glossy layer's, or the sharpest when the mirror stands alone.
    vec3 glossy = Saturate(texture(specular_texture, Texcoord).rgb * specular);
    vec3 reflective = Saturate(texture(mirror_texture, Texcoord).rgb * mirror);
    target2 = vec4(Saturate(glossy + reflective), Finite(texture(power_texture, Texcoord).r * power));
    vec4 e = texture(emissive_texture, Texcoord);
    target3 = vec4(Finite(e.rgb * emissive), Finite(e.a));
    target4 = id.x;
}
