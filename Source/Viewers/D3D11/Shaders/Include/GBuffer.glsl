// Reading G-buffer target 0: the normal packed in two channels, and the view-space position from the
// pixel's texture coordinate and stored depth. Needs the shader's InvProjection.
vec3 DecodeNormal(vec2 e)
{
    float s = (e.x >= 0.0 && e.y >= 0.0) ? 1.0 : -1.0;
    vec2 xy = s * e - 1.0;
    return vec3(xy, s * sqrt(max(1.0 - dot(xy, xy), 0.0)));
}

vec3 ViewPosition(vec2 uv, float depth)
{
    vec3 r = (vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 1.0, 1.0) * InvProjection).xyz;
    return r.z != 0.0 ? r * (depth / r.z) : vec3(0.0);
}
