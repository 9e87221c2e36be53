#version 450 core
// Screen-space volumetric obscurance: the share of a sphere of the given view-space radius around the
// point that lies behind the stored depths, estimated from paired samples on a rotated disc.
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection;
    mat4 Projection;
    float radius;
};

layout(binding = 0) uniform sampler2D gbuffer; // sampler 0
layout(binding = 1) uniform sampler2D noise_tex; // sampler 1

layout(location = 0) out vec4 Result;

#include "GBuffer.glsl"

vec2 ToScreen(vec3 v)
{
    vec4 c = vec4(v, 1.0) * Projection;
    if (c.w <= 0.0)
        return vec2(-1.0);
    return vec2(c.x / c.w * 0.5 + 0.5, -c.y / c.w * 0.5 + 0.5);
}

void main()
{
    float depth = texture(gbuffer, TexCoord).a;
    if (depth == 0.0 || radius <= 0.0)
    {
        Result = vec4(1.0);
        return;
    }
    vec3 p = ViewPosition(TexCoord, depth);
    float angle = texture(noise_tex, TexCoord * vec2(textureSize(gbuffer, 0)) / 64.0).r * 6.2831853;
    vec2 rot = vec2(cos(angle), sin(angle));

    float occluded = 0.0;
    float total = 0.0;
    for (int i = 0; i < 8; i++)
    {
        float a = float(i) * 0.7853982;
        vec2 d = vec2(cos(a) * rot.x - sin(a) * rot.y, sin(a) * rot.x + cos(a) * rot.y);
        float along = (float(i) + 0.5) / 8.0;
        vec2 offset = d * along * radius;
        // Height of the sphere above and below the disc point.
        float h = radius * sqrt(max(1.0 - along * along, 0.0));
        vec2 uv = ToScreen(p + vec3(offset, 0.0));
        if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0)
            continue;
        float sampleDepth = texture(gbuffer, uv).a;
        total += 2.0 * h;
        if (sampleDepth == 0.0)
            continue;
        float front = p.z - h;
        occluded += clamp(p.z + h - max(sampleDepth, front), 0.0, 2.0 * h);
    }
    float visibility = total > 0.0 ? 1.0 - occluded / total : 1.0;
    Result = vec4(clamp(2.0 * visibility, 0.0, 1.0));
}
