#version 450 core
// Further luminance reduction: the average of the 3x3 block of the previous level.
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
    sum /= 9.0;
    Result = vec4(sum, sum, sum, 1.0);
}
