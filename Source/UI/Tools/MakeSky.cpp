// Writes the built-in sky: a 1024 x 512 latitude-longitude OpenEXR image of a clear day (blue zenith, bright
// hazy horizon, dim ground, a warm sun), so the program never ships a picture it did not make itself.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Scenes/Images/Image.h"
#include "Scenes/Images/Pixel.h"

int main(int argc, char** argv)
{
    using namespace Olvren;
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT.exr\n", argv[0]);
        return 2;
    }
    const int width = 1024, height = 512;
    const float pi = 3.14159265f;
    const float sun[3] = {0.48f, 0.62f, 0.62f};
    // The sun vector is not exactly unit length, so the dot product further down is divided by
    // this length to give a true cosine.
    float length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    Scenes::Image image(width, height, Scenes::PixelFormats::RGBF, false);
    for (int y = 0; y < height; y++)
    {
        // Row centres run from just below the zenith to just above the nadir; for example, row 0
        // gets theta = pi/1024 and row 511 gets theta = pi*1023/1024.
        float theta = (y + 0.5f) / height * pi; // 0 at the zenith
        float up = std::cos(theta);
        for (int x = 0; x < width; x++)
        {
            float phi = (x + 0.5f) / width * 2 * pi;
            // d is the unit view direction with y pointing up, so up is its height above the
            // horizon plane.
            float d[3] = {std::sin(theta) * std::cos(phi), up, std::sin(theta) * std::sin(phi)};
            float c[3];
            if (up >= 0)
            {
                // The fourth power keeps the zenith colour over most of the sky: at up = 0.5, t is
                // 0.0625, and only at the horizon (up = 0) does t reach 1.
                float t = std::pow(1 - up, 4.0f);
                const float zenith[3] = {0.18f, 0.36f, 0.85f}, horizon[3] = {0.85f, 0.9f, 1.0f};
                for (int i = 0; i < 3; i++)
                    c[i] = zenith[i] * (1 - t) + horizon[i] * t;
            }
            else
            {
                // Below the horizon the blend reaches full ground colour at up = -0.25 (t = 1) and
                // stays there further down.
                float t = std::min(1.0f, -up * 4);
                const float horizon[3] = {0.5f, 0.48f, 0.45f}, ground[3] = {0.22f, 0.2f, 0.18f};
                for (int i = 0; i < 3; i++)
                    c[i] = horizon[i] * (1 - t) + ground[i] * t;
            }
            float cosSun = (d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]) / length;
            // A broad pow-64 halo is added to a flat 40 inside the disc where cosSun > 0.9995,
            // about 1.8 degrees around the sun; the sums go well above 1, which the float pixel
            // format keeps.
            float glow = std::pow(std::max(cosSun, 0.0f), 64.0f) * 2 + (cosSun > 0.9995f ? 40.0f : 0.0f);
            const float warm[3] = {1.0f, 0.9f, 0.7f};
            image.SetPixel(x, y, Scenes::Pixel{c[0] + glow * warm[0], c[1] + glow * warm[1], c[2] + glow * warm[2], 1});
        }
    }
    // A failed save exits with 1, and wrong arguments exit with 2.
    if (!image.Save(String::FromUtf8(argv[1])))
    {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
