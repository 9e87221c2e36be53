#version 450 core
// Volumes in the scene pass: a 10 % white veil through the alpha blend, and the volume's id.

layout(std140, row_major, binding = 16) uniform PerObject
{
    uvec2 obj_id;        // 0
    int step;            // 8
    vec2 inv_screenSize; // 16
    vec3 sig_a;          // 32
    vec3 sig_s;          // 48
    vec3 le;             // 64
    mat4 InvProjection;  // 80
};

layout(location = 0) out vec4 target0;
layout(location = 1) out uint target1;

void main()
{
    target0 = vec4(1.0, 1.0, 1.0, 0.1);
    target1 = obj_id.x;
}
