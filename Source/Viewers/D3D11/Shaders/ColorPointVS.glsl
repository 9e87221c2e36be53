#version 450 core
// Overlay lines and points in a colour of their own.
layout(std140, row_major, binding = 0) uniform Globals
{
    mat4 ViewProjection; // 0
};

layout(location = 0) in vec3 POSITION;
layout(location = 6) in vec3 COLOR;

out gl_PerVertex
{
    vec4 gl_Position;
};

layout(location = 4) out vec4 OutColor;

void main()
{
    gl_Position = vec4(POSITION, 1.0) * ViewProjection;
    OutColor = vec4(COLOR, 1.0);
}
