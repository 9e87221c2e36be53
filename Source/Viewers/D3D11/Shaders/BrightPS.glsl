#version 450 core
// Bright pass: what exceeds 0.5, tone-mapped with the measured luminance.
layout(location = 3) in vec2 TexCoord;

layout(binding = 0) uniform sampler2D image; // sampler 0
layout(binding = 1) uniform sampler2D Lum; // sampler 0

layout(location = 0) out vec4 Result;

void main()
{
    float lum = texelFetch(Lum, ivec2(0, 0), 0).r;
    if (isnan(lum) || lum < 0.0)
        lum = 0.0;
    vec3 c = texture(image, TexCoord).rgb;
    c = max(c - 0.5, vec3(0.0)) * 0.72 / (lum + 0.001);
    vec3 x = c * (1.0 + c / 1.5);
    // 1 - 1/(1 + x) equals x/(1 + x) and stays 1 for an infinite x.
    Result = vec4(clamp(1.0 - 1.0 / (1.0 + x), 0.0, 1.0), 1.0);
}
