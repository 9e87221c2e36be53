#version 450 core
// Tone mapping with the log-average luminance (key 0.72); the luma of the result goes to alpha for FXAA.
layout(location = 3) in vec2 TexCoord;

layout(binding = 0) uniform sampler2D image; // sampler 1
layout(binding = 1) uniform sampler2D lum; // sampler 0
layout(binding = 2) uniform sampler2D bloom; // sampler 1

layout(location = 0) out vec4 Result;

void main()
{
    float average = texelFetch(lum, ivec2(0, 0), 0).r;
    if (isnan(average) || average < 0.0)
        average = 0.0;
    vec3 input_color = texture(image, TexCoord).rgb;
    // A NaN texel shows black instead of spreading through FXAA.
    input_color = mix(input_color, vec3(0.0), isnan(input_color));
    vec3 c = max(input_color, vec3(0.0)) * 0.72 / (average + 0.001);
    vec3 x = c * (1.0 + c / 1.5);
    // 1 - 1/(1 + x) equals x/(1 + x) and stays 1 for an infinite x.
    vec3 color = clamp(1.0 - 1.0 / (1.0 + x), 0.0, 1.0) + 0.6 * texture(bloom, TexCoord).rgb;
    Result = vec4(color, dot(color, vec3(0.299, 0.587, 0.114)));
}
