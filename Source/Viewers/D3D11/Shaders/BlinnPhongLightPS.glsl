#version 450 core
// One light on the model pixels: Blinn-Phong microfacet term with Schlick's Fresnel and the Cook-Torrance
// shadowing term, the spot cone, the squared world distance and a soft test against the light's shadow map.
layout(location = 3) in vec2 TexCoord;

struct LightInfo
{
    vec3 Color;
    int Type;
    vec3 Position;
    float Theta;
    vec3 Direction;
    float Phi;
};

layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection;
    mat4 InvWorldView;
    mat4 shadowView;
    mat4 shadowProj;
    LightInfo light;
};

layout(binding = 0) uniform sampler2D gbuffer0; // sampler 0
layout(binding = 1) uniform sampler2D gbuffer1; // sampler 0
layout(binding = 2) uniform sampler2D gbuffer2; // sampler 0
layout(binding = 3) uniform sampler2D shadowmap1; // sampler 0
layout(binding = 4) uniform samplerCube shadowmap2; // sampler 0

layout(location = 0) out vec4 Result;

// The Blinn exponent of the smoothest material, MaxPower^(1/2) = 100000 as in the offline renderer.
const float MaxPower = 1e10;
const float PI = 3.14159265;

#include "Saturate.glsl"
#include "GBuffer.glsl"

// Distance over which a receiver behind its occluder fades into shadow: half a percent of the scene
// radius r the map was drawn for (1/r on the orthographic diagonal, near = r / 100 in perspective).
// A fixed unit would lose every contact shadow in scenes modelled in metres and blur those in millimetres.
float ShadowSoftness()
{
    float r = light.Type == 1 ? 1.0 / shadowProj[0][0] : -100.0 * shadowProj[2][3] / shadowProj[2][2];
    float s = 0.005 * r;
    return s > 0.0 && !isinf(s) ? s : 1.0;
}

// World size of one map texel at a point dist from the light: the orthographic map spans 2r over its width
// whatever the distance, a perspective one 2 dist / (width * cot(fov / 2)).
float TexelSize(float dist)
{
    float width = float(light.Type == 2 ? textureSize(shadowmap2, 0).x : textureSize(shadowmap1, 0).x);
    float span = 2.0 / (max(width, 1.0) * shadowProj[1][1]);
    float size = light.Type == 1 ? span : span * dist;
    return size > 0.0 && !isinf(size) ? size : 0.0;
}

// The maps hold each texel's distance from the light; an occluder darkens a point only when it lies more
// than ln 10 softness lengths nearer to the light. A lit surface must not shadow itself: the gather reads
// texels up to a texel and a half beside the point, where a surface tilted by theta from the light lies up to
// 1.5 texel tan theta nearer to the light. The point is therefore looked up raised off its surface along the
// normal n by two texels times sin theta, which puts it 2 texel tan theta in front of that surface: more than
// the tilt can take back, while a caster resting on the surface still covers the raised point.
float Visibility(vec3 p, vec3 n, vec3 L)
{
    if (light.Type < 1 || light.Type > 3)
        return 1.0;
    float cosTheta = clamp(dot(n, L), 0.0, 1.0);
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    float offset = 2.0 * TexelSize(length((vec4(p, 1.0) * shadowView).xyz)) * sinTheta;
    vec4 s = vec4(p + n * offset, 1.0) * shadowView;
    float dist = length(s.xyz);
    vec4 z;
    if (light.Type == 2)
    {
        if (dist <= 0.0)
            return 1.0;
        z = textureGather(shadowmap2, s.xyz / dist);
    }
    else
    {
        vec4 c = s * shadowProj;
        if (c.w <= 0.0)
            return 1.0;
        vec2 uv = vec2(c.x / c.w * 0.5 + 0.5, -c.y / c.w * 0.5 + 0.5);
        // Outside the map nothing is known about occluders.
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
            return 1.0;
        z = textureGather(shadowmap1, uv);
    }
    vec4 f = min(10.0 * exp(min((z - dist) / ShadowSoftness(), vec4(0.0))), vec4(1.0));
    return dot(f, vec4(0.25));
}

void main()
{
    vec4 g0 = texture(gbuffer0, TexCoord);
    vec3 n = DecodeNormal(g0.xy);
    vec3 p = ViewPosition(TexCoord, g0.a);
    if (dot(n, p) > 0.0)
        n = -n;
    float len = length(p);
    vec3 V = len > 0.0 ? -p / len : vec3(0.0, 0.0, -1.0);

    vec4 g1 = texture(gbuffer1, TexCoord);
    vec4 g2 = texture(gbuffer2, TexCoord);
    vec3 Cd = g1.rgb;
    float F0 = g1.a;
    vec3 Cs = g2.rgb;
    float g = g2.a;

    vec3 L;
    vec3 D = vec3(0.0);
    float spot = 1.0;
    if (light.Type == 1)
        L = -light.Direction;
    else
    {
        D = light.Position - p;
        float dlen = length(D);
        L = dlen > 0.0 ? D / dlen : n;
        if (light.Type == 2)
        {
            if (light.Theta > 0.0 && dlen > 0.0)
                g = Saturate(g + light.Theta * 0.5 / dlen);
        }
        else if (light.Type == 3)
        {
            float cosA = dot(-L, light.Direction);
            if (cosA < light.Phi)
                spot = 0.0;
            else if (cosA < light.Theta)
                spot = light.Theta > light.Phi ? (cosA - light.Phi) / (light.Theta - light.Phi) : 1.0;
        }
    }

    float d = light.Type == 1 ? 1.0 : length(D * mat3(InvWorldView));
    if (!(d > 0.0) || isinf(d))
        d = 1.0;

    float NdotL = dot(L, n);
    if (!(NdotL > 0.0) || !(spot > 0.0))
    {
        Result = vec4(0.0);
        return;
    }
    float visibility = Visibility(p, n, L);
    vec3 H = normalize(L + V);
    float NdotH = max(dot(n, H), 0.0);
    float NdotV = max(dot(n, V), 1e-5);
    float VdotH = max(dot(V, H), 1e-5);

    float G = min(min(2.0 * NdotH * NdotV / VdotH, 2.0 * NdotH * NdotL / VdotH), 1.0);
    float F = F0 + (1.0 - F0) * pow(1.0 - VdotH, 5.0);
    float e = pow(MaxPower, (1.0 - g) * 0.5);
    float K = (e + 2.0) / (2.0 * PI) * pow(NdotH, e);
    float specular = Saturate(K * G * F / (4.0 * NdotL * NdotV));
    if (isnan(specular) || g < 0.0)
        specular = 0.0;

    vec3 color = (Cd / PI + Cs * specular) * NdotL * light.Color * spot;
    float inv = 1.0 / (d * d);
    Result = vec4(color * inv, inv) * visibility;
}
