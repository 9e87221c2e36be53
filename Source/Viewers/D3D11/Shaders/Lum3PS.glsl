#version 450 core
// Last luminance reduction: e raised to the mean log luminance, the log-average luminance.
layout(location = 3) in vec2 TexCoord;

layout(binding = 0) uniform sampler2D image; // sampler 0

layout(location = 0) out vec4 Result;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(image, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
            sum += texture(image, TexCoord + vec2(x, y) * texel).r;
    // log2(e) / 9
    float l = exp2(sum * 0.1602995);
    Result = vec4(l, l, l, 1.0);
}
