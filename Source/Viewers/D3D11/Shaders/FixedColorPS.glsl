#version 450 core
// The interpolated colour, unchanged.
layout(location = 4) in vec4 OutColor;

layout(location = 0) out vec4 target0;

void main()
{
    target0 = OutColor;
}
