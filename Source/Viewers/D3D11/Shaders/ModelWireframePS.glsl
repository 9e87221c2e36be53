#version 450 core
// One colour for the wireframe overlay.
layout(std140, row_major, binding = 16) uniform Globals
{
    vec4 color; // 0
};

layout(location = 0) out vec4 target0;

void main()
{
    target0 = color;
}
