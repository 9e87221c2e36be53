#version 450 core
// Copies an image to the target, clamped and gamma-encoded (rgb^(1/2.2)); alpha is kept.
layout(binding = 0) uniform sampler2D image; // sampler 1

layout(location = 3) in vec2 Texcoord;

layout(location = 0) out vec4 target0;

#include "Saturate.glsl"

void main()
{
    vec4 c = texture(image, Texcoord);
    vec3 rgb = vec3(Saturate(c.r), Saturate(c.g), Saturate(c.b));
    target0 = vec4(pow(rgb, vec3(1.0 / 2.2)), Saturate(c.a));
}
