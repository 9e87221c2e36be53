#version 450 core
// Image-based lighting from the sky's pre-filtered cube map, darkened by the ambient occlusion.
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection;
    mat4 InvWorldView;
    vec4 Intensity;
    vec2 diff_spec_mip;
};

layout(binding = 0) uniform sampler2D gbuffer0; // sampler 0
layout(binding = 1) uniform sampler2D gbuffer1; // sampler 0
layout(binding = 2) uniform sampler2D gbuffer2; // sampler 0
layout(binding = 3) uniform sampler2D ao; // sampler 0
layout(binding = 4) uniform samplerCube skybox; // sampler 1

layout(location = 0) out vec4 Result;

#include "Saturate.glsl"
#include "GBuffer.glsl"

void main()
{
    vec4 g0 = texture(gbuffer0, TexCoord);
    vec3 n = DecodeNormal(g0.xy);
    vec3 p = ViewPosition(TexCoord, g0.a);
    if (dot(n, p) > 0.0)
        n = -n;
    float len = length(p);
    vec3 V = len > 0.0 ? p / len : vec3(0.0, 0.0, 1.0);
    float NdotV = Saturate(dot(n, -V));

    vec4 g2 = texture(gbuffer2, TexCoord);
    vec3 S = g2.rgb;
    float g = g2.a;
    float r = max(1.0 - g, 0.03125);
    float x = NdotV;

    const vec4 a3 = vec4(-4.996915, 7.253111, -1.963867, -0.1704162);
    const vec4 a2 = vec4(8.993475, -15.42474, 4.712593, 0.4481024);
    const vec4 a1 = vec4(-4.928235, 10.95287, -3.852981, -0.389332);
    const vec4 a0 = vec4(0.8461248, -1.596816, 1.00573, 0.1134841);
    vec4 c = ((a3 * r + a2) * r + a1) * r + a0;
    float A = Saturate(((c.x * x + c.y) * x + c.z) * x + c.w);

    const vec4 b3 = vec4(-0.6840777, 1.316164, -0.7086925, 0.0732645);
    const vec4 b2 = vec4(0.7193159, -1.384933, 0.77588, -0.1058187);
    const vec4 b1 = vec4(-0.1010341, 0.18681, -0.1179192, 0.03072738);
    const vec4 b0 = vec4(0.001922126, 0.006697305, -0.01574159, 0.007229544);
    vec4 d = ((b3 * r + b2) * r + b1) * r + b0;
    float B = Saturate(((d.x * x + d.y) * x + d.z) * x + d.w);

    vec3 F = S * A + B;

    mat3 toWorld = mat3(InvWorldView);
    vec3 R = V - 2.0 * dot(V, n) * n;
    vec3 specular = textureLod(skybox, R * toWorld, Saturate(g) * diff_spec_mip.y).rgb * Intensity.rgb;
    vec3 diffuse = textureLod(skybox, n * toWorld, diff_spec_mip.x).rgb * Intensity.rgb * texture(gbuffer1, TexCoord).rgb;

    float occlusion = texture(ao, TexCoord).r;
    Result = vec4(diffuse + F * specular, 1.0) * occlusion;
}
