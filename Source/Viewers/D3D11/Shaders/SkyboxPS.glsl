#version 450 core
// The sky behind the models: the cube map in the world direction of the pixel, times the sky's intensity.
layout(std140, row_major, binding = 16) uniform PerFrame
{
    mat4 InvProjection;
    mat4 InvWorldView;
    vec4 Intensity;
    vec2 screenSize;
};

layout(binding = 0) uniform samplerCube skybox; // sampler 1

layout(location = 0) out vec4 Result;

void main()
{
    vec2 ndc = vec2(gl_FragCoord.x / (0.5 * screenSize.x) - 1.0, 1.0 - gl_FragCoord.y / (0.5 * screenSize.y));
    vec3 v = (vec4(ndc, 0.0, 1.0) * InvProjection).xyz;
    vec3 w = v * mat3(InvWorldView);
    float len = length(w);
    if (!(len > 0.0) || isinf(len))
    {
        Result = vec4(0.0);
        return;
    }
    Result = texture(skybox, w / len) * Intensity;
}
