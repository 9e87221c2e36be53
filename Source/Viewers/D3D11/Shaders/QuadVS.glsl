#version 450 core
// Full-screen quad: the clip position as given, texture coordinates with row 0 at the top.
layout(location = 0) in vec3 POSITION;

out gl_PerVertex
{
    vec4 gl_Position;
};

layout(location = 3) out vec2 Texcoord;

void main()
{
    gl_Position = vec4(POSITION, 1.0);
    Texcoord = vec2(POSITION.x * 0.5 + 0.5, -POSITION.y * 0.5 + 0.5);
}
