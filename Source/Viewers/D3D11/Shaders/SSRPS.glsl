#version 450 core
// Screen-space reflections: the mirror ray of each model pixel is marched through the stored depths and
// the colour where it passes behind a surface is blended in, at most 40 %.
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvWorldView;
    mat4 InvProjection;
    mat4 Projection;
    vec3 near_q_far;
    float ray_length;
    int min_samples;
    int max_samples;
};

layout(binding = 0) uniform sampler2D gbuffer; // sampler 0
layout(binding = 1) uniform sampler2D image; // sampler 1

layout(location = 0) out vec4 Result;

#include "Saturate.glsl"
#include "GBuffer.glsl"

void main()
{
    vec2 uv = TexCoord;
    vec4 own = texture(image, uv);
    vec4 g = texture(gbuffer, uv);
    float nearQ = near_q_far.x;
    float q = near_q_far.y;
    vec3 n = DecodeNormal(g.xy);
    vec3 p = ViewPosition(uv, g.a);
    if (dot(n, p) > 0.0)
        n = -n;
    vec3 V = normalize(p);
    vec3 R = V - 2.0 * dot(V, n) * n;
    // Rays towards the camera get no weight (fade <= 0); without a perspective projection there is no march.
    if (!(ray_length > 0.0) || isinf(ray_length) || !(p.z > 0.0) || !(R.z > 0.0))
    {
        Result = vec4(own.rgb, 1.0);
        return;
    }

    float z0 = (p.z * q - nearQ) / p.z;
    vec3 E = p + R * ray_length;
    vec4 c = vec4(E, 1.0) * Projection;
    vec3 e = c.xyz / c.w;
    e.xy = vec2(e.x * 0.5 + 0.5, -e.y * 0.5 + 0.5);
    vec3 delta = vec3(e.xy - uv, e.z - z0);
    bool valid = delta.x != 0.0 || delta.y != 0.0;

    float k = 1.0;
    for (int a = 0; a < 2; a++)
    {
        if (e[a] < 0.0)
            k = min(k, (0.0 - uv[a]) / delta[a]);
        else if (e[a] > 1.0)
            k = min(k, (1.0 - uv[a]) / delta[a]);
    }

    int s = int(float(max_samples) + abs(R.z) * float(min_samples - max_samples));
    s = clamp(s, 1, 64);
    vec3 stepv = delta * k / float(s);

    vec3 pos = vec3(uv, z0);
    float prevD = p.z;
    float prevZr = p.z;
    bool hit = false;
    float a = 0.0;
    float b = 0.0;
    if (valid)
    {
        for (int i = 1; i <= s; i++)
        {
            pos += stepv;
            float denominator = q - pos.z;
            // Beyond the far plane the ray has left the depths that were stored.
            if (!(denominator > 0.0))
                break;
            float d = texture(gbuffer, pos.xy).a;
            float zr = nearQ / denominator;
            // Background holds depth 0: the ray passes over it, it is no surface to hit.
            if (d > 0.0 && d < zr)
            {
                hit = true;
                a = max(prevD - prevZr, 0.0);
                b = zr - d;
                break;
            }
            prevD = d > 0.0 ? d : zr;
            prevZr = zr;
        }
    }

    vec2 hitUV = hit ? pos.xy - stepv.xy * (b / (a + b)) : uv + k * delta.xy;
    // Stepping back between the samples can land beside the surface, on background.
    if (hit && texture(gbuffer, hitUV).a == 0.0)
        hit = false;
    vec3 reflected = vec3(0.0);
    float fade = 0.0;
    if (valid && hit)
    {
        reflected = texture(image, hitUV).rgb;
        fade = 1.0 - max(1.0 - R.z, Saturate((length(hitUV - vec2(0.5)) - 0.4) * 3.0));
    }
    float w = max(0.4 * fade, 0.0);
    vec3 color = own.rgb * (1.0 - w) + reflected * w;
    Result = vec4(mix(color, own.rgb, isnan(color)), 1.0);
}
