#version 450 core
// Screen-space ambient occlusion from the normals and depths of G-buffer target 0.
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection;
    float screen_size;
    float random_size;
    float sample_rad;
    float ao_power;
};

layout(binding = 0) uniform sampler2D gbuffer; // sampler 0
layout(binding = 1) uniform sampler2D noise_tex; // sampler 1

layout(location = 0) out vec4 Result;

#include "GBuffer.glsl"

float Occlusion(vec2 uv, vec3 p, vec3 n)
{
    float depth = texture(gbuffer, uv).a;
    // Background has no surface to occlude anything.
    if (depth == 0.0)
        return 0.0;
    vec3 diff = ViewPosition(uv, depth) - p;
    float d = length(diff);
    if (d <= 0.0)
        return 0.0;
    return max(dot(n, diff / d), 0.0) / (1.0 + d);
}

void main()
{
    vec4 g = texture(gbuffer, TexCoord);
    if (g.a == 0.0)
    {
        Result = vec4(1.0);
        return;
    }
    vec3 n = DecodeNormal(g.xy);
    vec3 p = ViewPosition(TexCoord, g.a);
    if (dot(n, p) > 0.0)
        n = -n;

    float scale = random_size > 0.0 ? screen_size / random_size : 1.0;
    vec2 r = vec2(texture(noise_tex, TexCoord * scale).r, 0.0);
    float rad = p.z != 0.0 ? sample_rad / p.z : 0.0;

    const vec2 directions[4] = vec2[4](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0));
    float total = 0.0;
    for (int i = 0; i < 4; i++)
    {
        vec2 c1 = reflect(directions[i], r) * rad;
        vec2 c2 = vec2(c1.x * 0.707 - c1.y * 0.707, c1.x * 0.707 + c1.y * 0.707);
        total += Occlusion(TexCoord + c1 * 0.25, p, n);
        total += Occlusion(TexCoord + c2 * 0.5, p, n);
        total += Occlusion(TexCoord + c1 * 0.75, p, n);
        total += Occlusion(TexCoord + c2, p, n);
    }
    float ao = min(total * 0.25, 1.0);
    Result = vec4(pow(1.0 - ao, ao_power));
}
