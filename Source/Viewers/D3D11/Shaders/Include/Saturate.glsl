// HLSL's saturate: NaN becomes 0 (GLSL's clamp leaves it undefined).
float Saturate(float x)
{
    return isnan(x) ? 0.0 : clamp(x, 0.0, 1.0);
}
