#version 450 core
// One cube face from an equirectangular sky: the pixel's direction through the face camera
// picks the sky's longitude and latitude.
layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection; // 0
    mat4 InvWorldView;  // 64
    vec2 screenSize;    // 128
};

layout(binding = 0) uniform sampler2D skybox; // sampler 1

layout(location = 0) out vec4 target0;

const float PI = 3.14159265;

void main()
{
    vec2 ndc = vec2(gl_FragCoord.x / (screenSize.x * 0.5) - 1.0, 1.0 - gl_FragCoord.y / (screenSize.y * 0.5));
    vec4 p = vec4(ndc, gl_FragCoord.z, 1.0) * InvProjection;
    vec3 d = normalize(p.xyz * mat3(InvWorldView));
    // Keeps atan2 off its branch cut on the -z half-plane's edge.
    if (d.x <= 0.0 && d.z <= 0.0)
        d.z += 1e-5;
    float u = atan(d.x, d.z) / (2.0 * PI);
    if (!(u > 0.0))
        u += 1.0;
    float v = acos(clamp(d.y, -1.0, 1.0)) / PI;
    target0 = texture(skybox, vec2(u, v));
}
