#pragma once

namespace Olvren::Viewers::Shaders
{
// One preview shader as GLSL text, embedded at build time from D3D11/Shaders/<name>.glsl.
// The stage follows the name: "...VS" is a vertex shader, "...PS" a fragment shader.
struct ShaderSource
{
    const char* name;
    const char* text;
};

// Null when no shader has that name.
const ShaderSource* FindShaderSource(const char* name);
const ShaderSource* ShaderSourcesBegin();
const ShaderSource* ShaderSourcesEnd();
}
