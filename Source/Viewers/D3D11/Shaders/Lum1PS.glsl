#version 450 core
// First luminance reduction: the mean log luminance of the 3x3 block of the image under each texel.
layout(location = 3) in vec2 TexCoord;

layout(binding = 0) uniform sampler2D image; // sampler 0

layout(location = 0) out vec4 Result;

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(image, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; y++)
    {
        for (int x = -1; x <= 1; x++)
        {
            vec3 c = texture(image, TexCoord + vec2(x, y) * texel).rgb;
            float l = log(dot(c, vec3(0.299, 0.587, 0.114)) + 0.0001);
            // A NaN or infinite texel (or a negative colour) must not poison the average.
            if (!isnan(l) && !isinf(l))
                sum += l;
        }
    }
    sum /= 9.0;
    Result = vec4(sum, sum, sum, 1.0);
}
