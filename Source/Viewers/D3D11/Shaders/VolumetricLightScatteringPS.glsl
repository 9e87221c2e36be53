#version 450 core
// Light shafts: 16 jittered points between the eye and the visible surface, each tested against the
// light's shadow map, add a little of the light's colour.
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
    mat4 InvWorldView;
    mat4 InvProjection;
    mat4 shadowView;
    mat4 shadowProj;
    vec3 color;
    float screen_size;
    vec3 decay;
    float random_size;
    LightInfo light;
};

layout(binding = 0) uniform sampler2D gbuffer; // sampler 0
layout(binding = 1) uniform sampler2D noise_tex; // sampler 1
layout(binding = 2) uniform sampler2D shadowmap1; // sampler 0
layout(binding = 3) uniform samplerCube shadowmap2; // sampler 0

layout(location = 0) out vec4 Result;

// HLSL's saturate: NaN becomes 0 (GLSL's clamp leaves it undefined).
float Saturate(float x)
{
    return isnan(x) ? 0.0 : clamp(x, 0.0, 1.0);
}

vec3 ViewPosition(vec2 uv, float depth)
{
    vec3 r = (vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 1.0, 1.0) * InvProjection).xyz;
    return r.z != 0.0 ? r * (depth / r.z) : vec3(0.0);
}

// Distance over which a receiver behind its occluder fades into shadow: half a percent of the scene
// radius r the map was drawn for (1/r on the orthographic diagonal, near = r / 100 in perspective).
// A fixed unit would lose every contact shadow in scenes modelled in metres and blur those in millimetres.
float ShadowSoftness()
{
    float r = light.Type == 1 ? 1.0 / shadowProj[0][0] : -100.0 * shadowProj[2][3] / shadowProj[2][2];
    float s = 0.005 * r;
    return s > 0.0 && !isinf(s) ? s : 1.0;
}

float Visibility(vec3 p)
{
    vec4 s = vec4(p, 1.0) * shadowView;
    float dist = length(s.xyz);
    vec4 z;
    if (light.Type == 2)
    {
        if (dist <= 0.0)
            return 1.0;
        z = textureGather(shadowmap2, s.xyz / dist);
    }
    else if (light.Type == 1 || light.Type == 3)
    {
        vec4 c = s * shadowProj;
        if (c.w <= 0.0)
            return 1.0;
        vec2 uv = vec2(c.x / c.w * 0.5 + 0.5, -c.y / c.w * 0.5 + 0.5);
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
            return 1.0;
        z = textureGather(shadowmap1, uv);
    }
    else
        return 1.0;
    vec4 f = min(10.0 * exp(min((z - dist) / ShadowSoftness(), vec4(0.0))), vec4(1.0));
    return dot(f, vec4(0.25));
}

void main()
{
    vec3 P = ViewPosition(TexCoord, texture(gbuffer, TexCoord).a);
    float scale = random_size > 0.0 ? screen_size / random_size : 1.0;
    float r = texture(noise_tex, TexCoord * scale).r;
    mat3 toWorld = mat3(InvWorldView);

    vec3 sum = vec3(0.0);
    for (int i = 0; i < 16; i++)
    {
        vec3 Q = P * fract(r * float(i));
        float a = 1.0;
        if (light.Type == 2 || light.Type == 3)
        {
            // Light scattered at Q falls off with the squared world distance like the direct light;
            // growing with the distance would flood the frame far from every point or spot light.
            vec3 D = light.Position - Q;
            float d = length(D * toWorld);
            a = d > 0.0 ? 1.0 / (d * d) : 0.0;
            if (light.Type == 3)
            {
                float dlen = length(D);
                float cosA = dlen > 0.0 ? dot(-D / dlen, light.Direction) : 1.0;
                float spot = light.Theta > light.Phi ? Saturate((cosA - light.Phi) / (light.Theta - light.Phi))
                                                     : (cosA >= light.Phi ? 1.0 : 0.0);
                a *= spot;
            }
        }
        sum += Visibility(Q) * light.Color * a * color;
    }
    sum /= 16.0;
    Result = vec4(mix(sum, vec3(0.0), isnan(sum)), 1.0);
}
