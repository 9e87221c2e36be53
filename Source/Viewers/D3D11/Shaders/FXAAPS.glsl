#version 450 core
// FXAA, quality variant: luma from alpha, edge threshold 1/8 (at least 1/24), sub-pixel amount 0.75,
// end-of-edge search steps 1, 1.5, 2, 4 and 12 texels.
layout(location = 3) in vec2 TexCoord;

layout(std140, row_major, binding = 16) uniform Globals
{
    vec2 invScreenSize;
};

layout(binding = 0) uniform sampler2D image; // sampler 1

layout(location = 0) out vec4 Result;

#include "Saturate.glsl"

float Luma(vec2 uv)
{
    return textureLod(image, uv, 0.0).a;
}

// The 3 x 3 neighbourhood lies on texel centres, where filtering would return the texel itself: a
// plain fetch is several times cheaper on a software device. Edges repeat the border texel.
ivec2 centre;
ivec2 last;

float LumaAt(vec2 uv, vec2 offset)
{
    return texelFetch(image, clamp(centre + ivec2(offset), ivec2(0), last), 0).a;
}

const float Steps[5] = float[5](1.0, 1.5, 2.0, 4.0, 12.0);

void main()
{
    vec2 posM = TexCoord;
    ivec2 size = textureSize(image, 0);
    last = max(size - 1, ivec2(0));
    centre = clamp(ivec2(TexCoord * vec2(size)), ivec2(0), last);
    vec4 rgbyM = texelFetch(image, centre, 0);
    float lumaM = rgbyM.a;
    float lumaS = LumaAt(posM, vec2(0.0, 1.0));
    float lumaE = LumaAt(posM, vec2(1.0, 0.0));
    float lumaN = LumaAt(posM, vec2(0.0, -1.0));
    float lumaW = LumaAt(posM, vec2(-1.0, 0.0));

    float rangeMax = max(max(lumaN, lumaW), max(lumaE, max(lumaS, lumaM)));
    float rangeMin = min(min(lumaN, lumaW), min(lumaE, min(lumaS, lumaM)));
    float range = rangeMax - rangeMin;
    if (!(range >= max(0.0416667, rangeMax * 0.125)))
    {
        Result = vec4(rgbyM.rgb, 1.0);
        return;
    }

    float lumaNW = LumaAt(posM, vec2(-1.0, -1.0));
    float lumaSE = LumaAt(posM, vec2(1.0, 1.0));
    float lumaNE = LumaAt(posM, vec2(1.0, -1.0));
    float lumaSW = LumaAt(posM, vec2(-1.0, 1.0));

    float lumaNS = lumaN + lumaS;
    float lumaWE = lumaW + lumaE;
    float subpixRcpRange = 1.0 / range;
    float subpixNSWE = lumaNS + lumaWE;
    float edgeHorz1 = -2.0 * lumaM + lumaNS;
    float edgeVert1 = -2.0 * lumaM + lumaWE;
    float lumaNESE = lumaNE + lumaSE;
    float lumaNWNE = lumaNW + lumaNE;
    float edgeHorz2 = -2.0 * lumaE + lumaNESE;
    float edgeVert2 = -2.0 * lumaN + lumaNWNE;
    float lumaNWSW = lumaNW + lumaSW;
    float lumaSWSE = lumaSW + lumaSE;
    float edgeHorz4 = abs(edgeHorz1) * 2.0 + abs(edgeHorz2);
    float edgeVert4 = abs(edgeVert1) * 2.0 + abs(edgeVert2);
    float edgeHorz3 = -2.0 * lumaW + lumaNWSW;
    float edgeVert3 = -2.0 * lumaS + lumaSWSE;
    float edgeHorz = abs(edgeHorz3) + edgeHorz4;
    float edgeVert = abs(edgeVert3) + edgeVert4;
    float subpixNWSWNESE = lumaNWSW + lumaNESE;

    bool horzSpan = edgeHorz >= edgeVert;
    float lengthSign = horzSpan ? invScreenSize.y : invScreenSize.x;
    float subpixA = subpixNSWE * 2.0 + subpixNWSWNESE;
    if (!horzSpan)
    {
        lumaN = lumaW;
        lumaS = lumaE;
    }
    float subpixB = subpixA * (1.0 / 12.0) - lumaM;
    float gradientN = lumaN - lumaM;
    float gradientS = lumaS - lumaM;
    float lumaNN = lumaN + lumaM;
    float lumaSS = lumaS + lumaM;
    bool pairN = abs(gradientN) >= abs(gradientS);
    float gradient = max(abs(gradientN), abs(gradientS));
    if (pairN)
        lengthSign = -lengthSign;
    float subpixC = Saturate(abs(subpixB) * subpixRcpRange);

    vec2 posB = posM;
    vec2 offNP = horzSpan ? vec2(invScreenSize.x, 0.0) : vec2(0.0, invScreenSize.y);
    if (!horzSpan)
        posB.x += lengthSign * 0.5;
    else
        posB.y += lengthSign * 0.5;

    vec2 posN = posB - offNP * Steps[0];
    vec2 posP = posB + offNP * Steps[0];
    float subpixD = -2.0 * subpixC + 3.0;
    float subpixE = subpixC * subpixC;
    float lumaEndN = Luma(posN);
    float lumaEndP = Luma(posP);
    if (!pairN)
        lumaNN = lumaSS;
    float gradientScaled = gradient * 0.25;
    float lumaMM = lumaM - lumaNN * 0.5;
    float subpixF = subpixD * subpixE;
    bool lumaMLTZero = lumaMM < 0.0;
    lumaEndN -= lumaNN * 0.5;
    lumaEndP -= lumaNN * 0.5;
    bool doneN = abs(lumaEndN) >= gradientScaled;
    bool doneP = abs(lumaEndP) >= gradientScaled;
    for (int i = 1; i < 5 && !(doneN && doneP); i++)
    {
        if (!doneN)
        {
            posN -= offNP * Steps[i];
            lumaEndN = Luma(posN) - lumaNN * 0.5;
            doneN = abs(lumaEndN) >= gradientScaled;
        }
        if (!doneP)
        {
            posP += offNP * Steps[i];
            lumaEndP = Luma(posP) - lumaNN * 0.5;
            doneP = abs(lumaEndP) >= gradientScaled;
        }
    }

    float dstN = horzSpan ? posM.x - posN.x : posM.y - posN.y;
    float dstP = horzSpan ? posP.x - posM.x : posP.y - posM.y;
    bool goodSpanN = (lumaEndN < 0.0) != lumaMLTZero;
    bool goodSpanP = (lumaEndP < 0.0) != lumaMLTZero;
    float spanLength = dstP + dstN;
    bool directionN = dstN < dstP;
    float dst = min(dstN, dstP);
    bool goodSpan = directionN ? goodSpanN : goodSpanP;
    float subpixG = subpixF * subpixF;
    float pixelOffset = spanLength > 0.0 ? 0.5 - dst / spanLength : 0.0;
    float subpixH = subpixG * 0.75;
    float pixelOffsetGood = goodSpan ? pixelOffset : 0.0;
    float pixelOffsetSubpix = max(pixelOffsetGood, subpixH);
    if (!horzSpan)
        posM.x += pixelOffsetSubpix * lengthSign;
    else
        posM.y += pixelOffsetSubpix * lengthSign;
    Result = vec4(textureLod(image, posM, 0.0).rgb, 1.0);
}
