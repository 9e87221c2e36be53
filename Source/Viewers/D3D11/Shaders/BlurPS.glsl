#version 450 core
// One direction of a separable Gaussian blur (sigma 2, at most 6 taps either side).
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform PerFrame
{
    float RANGE;
    // Direction is a float2 at byte 4, where std140 would not place a vec2.
    float Direction_x;
    float Direction_y;
};

layout(binding = 0) uniform sampler2D image; // sampler 1

layout(location = 0) out vec4 Result;

const float Weights[13] = float[13](0.002216, 0.008764, 0.026995, 0.064759, 0.120985, 0.176033, 0.199471,
                                    0.176033, 0.120985, 0.064759, 0.026995, 0.008764, 0.002216);

void main()
{
    vec2 direction = vec2(Direction_x, Direction_y);
    // Taps stay on the image: the linear sampler wraps, which would carry one edge's light over to the other.
    vec2 halfTexel = 0.5 / vec2(max(textureSize(image, 0), ivec2(1)));
    int range = int(min(RANGE, 6.0));
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -range; i <= range; i++)
    {
        float w = Weights[i + 6];
        sum += texture(image, clamp(TexCoord + direction * float(i), halfTexel, 1.0 - halfTexel)) * w;
        total += w;
    }
    Result = total > 0.0 ? sum / total : texture(image, TexCoord);
}
