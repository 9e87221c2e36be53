#version 450 core
// Light shafts: jittered points between the eye and the visible surface (or, over the background, along a
// ray as long as the scene), each tested against the light's shadow map, add a little of the light's colour
// in proportion to the length of the ray inside the scene and to how much of it each point scatters toward
// the eye.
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

#include "Saturate.glsl"
#include "GBuffer.glsl"

// Distance over which a receiver behind its occluder fades into shadow: half a percent of the scene
// radius r the map was drawn for (1/r on the orthographic diagonal, near = r / 100 in perspective).
float ShadowSoftness()
{
    float r = light.Type == 1 ? 1.0 / shadowProj[0][0] : -100.0 * shadowProj[2][3] / shadowProj[2][2];
    float s = 0.005 * r;
    return s > 0.0 && !isinf(s) ? s : 1.0;
}

// The share of light a point scatters toward the eye, theta being the angle between the way the light travels
// and the way toward the eye: a forward lobe, (cos theta - cos 30 degrees) cubed, scaled so that its mean over
// all directions is 1. The haze thus scatters as much light in all as it would evenly, but only within 30
// degrees of the light's direction, fading smoothly to nothing there. Spread evenly, or over a lobe with a long
// tail, a light off screen or behind the eye lays a faint veil over every pixel, which the exposure of a dark
// frame and the display's gamma lift to a grey fog.
const float LobeCos = 0.8660254;

float Phase(float cosTheta)
{
    float x = max(cosTheta - LobeCos, 0.0) / (1.0 - LobeCos);
    return 8.0 / (1.0 - LobeCos) * x * x * x;
}

// Points along the ray, stratified: one jittered point in each of Samples equal slices. A constant
// count keeps the loop unrolled; the dither hides the steps between neighbouring pixels.
const int Samples = 8;

void main()
{
    float diagonal = random_size * 10.0;
    float depth = texture(gbuffer, TexCoord).a;
    vec3 P;
    if (depth != 0.0)
        P = ViewPosition(TexCoord, depth);
    else
    {
        // Nothing drawn here: the ray crosses the scene instead of stopping at the eye, which would
        // give every background pixel the same value, an even veil.
        vec3 ray = (vec4(2.0 * TexCoord.x - 1.0, 1.0 - 2.0 * TexCoord.y, 1.0, 1.0) * InvProjection).xyz;
        float len = length(ray);
        P = len > 0.0 && diagonal > 0.0 ? ray * (diagonal / len) : vec3(0.0);
    }
    mat3 toWorld = mat3(InvWorldView);
    float rayLength = length(P * toWorld);
    // Light gathers along the ray: a surface right before the eye has almost nothing in front of it.
    float share = diagonal > 0.0 ? min(rayLength / diagonal, 1.0) : 0.0;
    if (!(share > 0.0) || light.Type < 1 || light.Type > 3)
    {
        Result = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }

    // One noise texel per pixel: the texture scaled by the scene's size would spread one value over
    // blotches of many pixels in a large scene.
    ivec2 noiseSize = max(textureSize(noise_tex, 0), ivec2(1));
    float r = Saturate(texelFetch(noise_tex, ivec2(gl_FragCoord.xy) % noiseSize, 0).r);

    // Everything below is affine along the ray, so it is interpolated between the eye (t = 0) and P.
    vec4 s0 = vec4(0.0, 0.0, 0.0, 1.0) * shadowView;
    vec4 s1 = vec4(P, 1.0) * shadowView;
    vec4 c0 = s0 * shadowProj;
    vec4 c1 = s1 * shadowProj;
    vec3 d0 = light.Position;
    vec3 d1 = light.Position - P;
    vec3 w0 = d0 * toWorld;
    vec3 w1 = d1 * toWorld;
    float softness = ShadowSoftness();
    // The way into the scene along this pixel's ray; the eye is back along it.
    vec3 V = P / length(P);
    float directPhase = Phase(dot(light.Direction, -V));
    // Keeps a ray through the light itself from flaring.
    float nearest = max(0.02 * diagonal, 1e-6);

    float sum = 0.0;
    for (int i = 0; i < Samples; i++)
    {
        float t = (float(i) + r) / float(Samples);
        vec4 s = mix(s0, s1, t);
        float dist = length(s.xyz);
        float z;
        if (light.Type == 2)
            z = dist > 0.0 ? textureLod(shadowmap2, s.xyz, 0.0).r : 1e30;
        else
        {
            vec4 c = mix(c0, c1, t);
            vec2 uv = vec2(c.x / c.w * 0.5 + 0.5, -c.y / c.w * 0.5 + 0.5);
            bool inside = c.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
            z = inside ? textureLod(shadowmap1, uv, 0.0).r : 1e30;
        }
        // One texel per point: the points already average the shadow edge over the ray.
        float visibility = min(10.0 * exp(min((z - dist) / softness, 0.0)), 1.0);
        float a = directPhase;
        if (light.Type != 1)
        {
            float d = max(length(mix(w0, w1, t)), nearest);
            // D points from the point to the light, which travels the other way.
            vec3 D = mix(d0, d1, t);
            float dlen = length(D);
            a = Phase(dlen > 0.0 ? dot(D / dlen, V) : 1.0) / (d * d);
            if (light.Type == 3)
            {
                float cosA = dlen > 0.0 ? dot(-D / dlen, light.Direction) : 1.0;
                float spot = light.Theta > light.Phi ? Saturate((cosA - light.Phi) / (light.Theta - light.Phi))
                                                     : (cosA >= light.Phi ? 1.0 : 0.0);
                a *= spot;
            }
        }
        sum += visibility * a;
    }
    vec3 result = light.Color * color * (sum * share / float(Samples));
    Result = vec4(mix(result, vec3(0.0), isnan(result)), 1.0);
}
